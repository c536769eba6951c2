// End-to-end: the prompt workbench in Chromium against `brisel --headless` (BRISEL_BIN). An edited
// template shows in the preview at once, reaches the provider from the service's next start, and
// reset brings the built-in one back. Skipped without the real host.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { fakeProviderRecord, freePort, seedConfig, shareBrowserAndProvider, startPanelHost, startProvider } from './harness.js';

const MARKER = '覆盖标记：请用一句话作答';

// An OpenAI-compatible provider that answers every request with one JSON reply and keeps the
// messages it was sent.
async function startFakeProvider() {
  const messages = [];
  const provider = await startProvider((body, req, res) => {
    messages.push(body?.messages);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: '2' }, finish_reason: 'stop' }] }));
  });
  return { ...provider, messages };
}

const shared = shareBrowserAndProvider(startFakeProvider);

const realHostOnly = { skip: !process.env.BRISEL_BIN && 'needs the real host' };

describe('prompt workbench', { timeout: 180_000 }, () => {
  test('edit a template, preview it, run it in the console, reset it', realHostOnly, async () => {
    const port = await freePort();
    const host = await startPanelHost((appdata) => {
      seedConfig(appdata, [fakeProviderRecord(shared.fake.baseUrl)], port);
    });
    try {
      const page = await shared.browser.newPage({ viewport: { width: 900, height: 700 } });
      page.setDefaultTimeout(20_000);
      await page.goto(host.url);
      await page.getByRole('tab', { name: '提示词' }).click();
      const tree = page.getByTestId('prompt-tree');
      await tree.getByText('math', { exact: true }).click();
      await tree.getByRole('button', { name: 'topic_answer_system.txt', exact: true }).click();
      const editor = page.getByRole('textbox', { name: '模板内容' });
      const builtin = await editor.inputValue();
      assert.match(builtin, /^# Role: \{\{ school_level \}\}数学解题专家/);
      const system = page.getByTestId('preview-system');
      await system.getByText('数学解题专家', { exact: false }).waitFor();
      assert.equal((await system.innerText()).includes(MARKER), false);

      await editor.fill(`${MARKER}\n${builtin}`);
      await page.getByRole('button', { name: '保存' }).click();
      await page.getByRole('status').getByText('已保存', { exact: false }).waitFor();
      await system.getByText(MARKER, { exact: false }).waitFor();
      await tree.getByRole('button', { name: /^topic_answer_system\.txt\s*已修改$/ }).waitFor();
      await page.getByRole('tab', { name: '与内置模板的差异' }).click();
      await page.getByTestId('prompt-diff').locator('[data-kind="added"]').getByText(MARKER).waitFor();

      // The service started now reads the override.
      await page.getByRole('tab', { name: '服务' }).click();
      await page.getByRole('button', { name: '启动' }).click();
      await page.getByText('● 运行中').waitFor();
      // A run from the console reaches the provider with the override.
      await page.getByRole('tab', { name: '试运行' }).click();
      const console = page.getByTestId('console');
      await console.getByLabel('学科').selectOption({ label: '数学' });
      await console.getByLabel('题型').locator('option[value="问答"]').waitFor({ state: 'attached' });
      await console.getByLabel('题型').selectOption('问答');
      await console.getByLabel('题干').fill('1+1=?');
      await console.getByLabel('流式返回').uncheck();
      await console.getByRole('button', { name: '运行' }).click();
      await console.getByTestId('answer').getByText('2').waitFor();
      const sent = shared.fake.messages.at(-1);
      assert.match(sent[0].content, new RegExp(`^\\[request_time: [^\\]]+\\]\\n${MARKER}\\r\\n# Role: 小学数学解题专家`));

      await page.getByRole('tab', { name: '提示词' }).click();
      await page.getByRole('button', { name: '还原为内置' }).click();
      await page.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '确定' }).click();
      await page.getByRole('status').getByText('已还原为内置模板').waitFor();
      assert.equal(await editor.inputValue(), builtin);
      await page.getByTestId('prompt-diff').waitFor({ state: 'detached' });
      await page.getByText('与内置模板相同').waitFor();
      await page.getByRole('tab', { name: '预览' }).click();
      await system.getByText('数学解题专家', { exact: false }).waitFor();
      assert.equal((await system.innerText()).includes(MARKER), false);
      await tree.getByRole('button', { name: 'topic_answer_system.txt', exact: true }).waitFor();
    } finally {
      await host.stop();
    }
  });
});
