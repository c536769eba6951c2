// End-to-end: the control panel in Chromium against `brisel --headless` (BRISEL_BIN) with a
// private configuration folder and a fake OpenAI-compatible provider on 127.0.0.1. Without
// BRISEL_BIN the development stand-in dev/mock-host.js plays the host.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fakeProviderRecord, freePort, seedConfig, shareBrowserAndProvider, startPanelHost, startProvider } from './harness.js';

const FAKE_REPLY = 'Hello from the fake provider';
const STREAM_FAILURE = 'upstream broke mid-stream';

// Answers every chat-completions request with one JSON reply and keeps the requests it saw; under
// /broken/ a streamed request gets an event stream that carries only an error.
async function startFakeProvider() {
  const requests = [];
  const provider = await startProvider((body, req, res) => {
    requests.push({ url: req.url, headers: req.headers, body });
    if (req.url.startsWith('/broken/')) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end(`data: ${JSON.stringify({ error: { message: STREAM_FAILURE } })}\n\ndata: [DONE]\n\n`);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({
      id: 'chatcmpl-1',
      object: 'chat.completion',
      created: 1,
      model: 'fake-model',
      choices: [{ index: 0, message: { role: 'assistant', content: FAKE_REPLY }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 1, completion_tokens: 5, total_tokens: 6 },
    }));
  });
  return { ...provider, brokenUrl: `${provider.origin}/broken/v1`, requests };
}

const shared = shareBrowserAndProvider(startFakeProvider);

async function openPanel(url) {
  const page = await shared.browser.newPage({
    viewport: { width: 900, height: 700 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  page.setDefaultTimeout(20_000);
  await page.clock.install();
  await page.goto(url);
  await page.getByRole('heading', { name: 'LLM 提供商配置' }).waitFor();
  return page;
}

const portField = (page) => page.getByRole('spinbutton', { name: '端口' });
// Resolves once the page has loaded the stored port and checked it: a port typed before then is
// replaced by the stored one when it arrives.
const portLoaded = (page) => page.getByRole('img', { name: /^端口(可用|被占用)$/ }).waitFor();
const rows = (page) => page.getByTestId('provider-row');
const logLines = (page) => page.getByTestId('access-log-box').locator('li');

async function addProvider(page, { name, key = 'sk-e2e', model = 'fake-model', enabled = true }) {
  await page.getByRole('button', { name: '+ 添加' }).click();
  const editor = page.getByRole('dialog', { name: '添加提供商' });
  await editor.locator('#provider-type option[value="openai"]').waitFor({ state: 'attached' });
  await editor.locator('#provider-type').selectOption('openai');
  await editor.locator('#provider-name').fill(name);
  await editor.locator('#provider-key').fill(key);
  await editor.locator('#provider-base-url').fill(shared.fake.baseUrl);
  await editor.locator('#provider-model').fill(model);
  if (!enabled) await editor.locator('#provider-enabled').uncheck();
  return editor;
}

// Resolves once `url` answers at all.
async function waitForListener(url) {
  for (let attempt = 0; attempt < 200; attempt++) {
    try {
      await fetch(url);
      return;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  throw new Error(`nothing listens at ${url}`);
}

// Leaves the port field and returns the text of the notice dialog that this opens.
async function noticeOnLeavingPort(page) {
  await portField(page).blur();
  const notice = page.getByRole('dialog', { name: '提示' });
  const text = await notice.locator('p').innerText();
  await notice.getByRole('button', { name: '确定' }).click();
  await notice.waitFor({ state: 'detached' });
  return text;
}

function providerRecord(id, fields = {}) {
  return fakeProviderRecord(shared.fake.baseUrl, { id, name: `Provider ${id}`, default: false, ...fields });
}

const realHostOnly = { skip: !process.env.BRISEL_BIN && 'needs the real host' };

describe('control panel', { timeout: 180_000 }, () => {
  test('add and test a provider, make it default, run the service and watch its access log', async () => {
    const host = await startPanelHost();
    try {
      const page = await openPanel(host.url);
      await page.getByText('暂无配置，点击右上角"添加"按钮创建').waitFor();
      assert.equal(await page.getByRole('button', { name: '启动' }).isDisabled(), true);
      assert.equal(await page.evaluate(() => location.hash), '');

      const port = await freePort();
      await portLoaded(page);
      await portField(page).fill(String(port));
      await page.getByRole('img', { name: '端口可用' }).waitFor();
      await portField(page).blur();

      const editor = await addProvider(page, { name: 'Fake One' });
      await editor.getByRole('button', { name: '测试连接' }).click();
      await editor.getByText('连接成功').waitFor();
      await editor.getByRole('blockquote', { name: '模型回复' }).getByText(FAKE_REPLY).waitFor();
      // The editor also asks for the model list when a model field has the focus.
      const testCall = shared.fake.requests.findLast((request) => request.url !== '/v1/models');
      assert.equal(testCall.url, '/v1/chat/completions');
      assert.equal(testCall.headers.authorization, 'Bearer sk-e2e');
      assert.deepEqual(testCall.body.messages, [{ role: 'user', content: 'Hi' }]);
      await editor.getByRole('button', { name: '保存' }).click();
      await editor.waitFor({ state: 'detached' });

      await (await addProvider(page, { name: 'Fake Two' })).getByRole('button', { name: '保存' }).click();
      await rows(page).nth(1).getByRole('button', { name: '设为默认' }).click();
      await rows(page).nth(1).getByText('默认', { exact: true }).waitFor();
      assert.equal(await rows(page).nth(0).getByText('默认', { exact: true }).count(), 0);

      // What the page shows after a reload comes from the host's stored configuration.
      await page.reload();
      await rows(page).nth(1).getByText('默认', { exact: true }).waitFor();
      assert.equal(await portField(page).inputValue(), String(port));

      await page.getByRole('button', { name: '启动' }).click();
      await page.getByText('● 运行中').waitFor();
      await page.getByText(`http://localhost:${port}`).waitFor();
      await page.getByRole('img', { name: '本机可访问' }).waitFor();
      await page.getByRole('button', { name: '复制本机地址' }).click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `http://localhost:${port}`);
      assert.equal(await portField(page).isDisabled(), true);
      await page.getByTestId('access-log').waitFor();

      // The next polling tick probes /health on both addresses, twice: the panel's own probes
      // are not listed, a client's /health is.
      await page.clock.fastForward(30_000);
      await page.clock.fastForward(30_000);
      assert.equal((await fetch(`http://127.0.0.1:${port}/health?from=e2e`)).status, 200);
      const health = logLines(page).filter({ hasText: '/health' });
      await health.first().waitFor();
      assert.equal(await health.count(), 1);
      assert.match(await health.innerText(), /^\[\d\d:\d\d:\d\d\]\s*GET\s*200\s*\d+\.\dms\s*\/health\?from=e2e\s*\S+$/);

      const reply = await fetch(`http://127.0.0.1:${port}/ping?from=e2e`);
      assert.equal(reply.status, 200);
      const ping = logLines(page).filter({ hasText: '/ping?from=e2e' });
      await ping.waitFor();
      assert.match(await ping.innerText(), /GET\s*200/);

      await page.getByRole('button', { name: '清空' }).click();
      await page.getByText('等待请求...').waitFor();

      await page.getByRole('button', { name: '停止' }).click();
      await page.getByText('● 已停止').waitFor();
      assert.equal(await page.getByTestId('access-log').count(), 0);
      await assert.rejects(fetch(`http://127.0.0.1:${port}/ping`));
    } finally {
      await host.stop();
    }
  });

  test('a start the host refuses opens the start-failure dialog with its text', async () => {
    const host = await startPanelHost();
    try {
      const first = await openPanel(host.url);
      await (await addProvider(first, { name: 'Keyless', key: '' })).getByRole('button', { name: '保存' }).click();
      await first.getByRole('button', { name: '启动' }).click();
      const dialog = first.getByRole('dialog', { name: '启动失败' });
      await dialog.getByText('创建主模型失败: API key not configured').waitFor();
      await dialog.getByRole('button', { name: '确定' }).click();
      await dialog.waitFor({ state: 'detached' });
      await first.getByText('● 已停止').waitFor();

      // A second panel still lists the provider after the first one deleted it, so its start
      // reaches a host that has no enabled provider.
      const second = await openPanel(host.url);
      await rows(second).first().waitFor();
      await rows(first).first().getByRole('button', { name: '删除' }).click();
      await first.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '确定' }).click();
      await rows(first).first().waitFor({ state: 'detached' });
      await second.getByRole('button', { name: '启动' }).click();
      await second.getByRole('dialog', { name: '启动失败' }).getByText('没有启用的提供商，请先配置').waitFor();

      const third = await openPanel(host.url);
      await third.getByText('暂无配置，点击右上角"添加"按钮创建').waitFor();
      assert.equal(await third.getByRole('button', { name: '启动' }).isDisabled(), true);
    } finally {
      await host.stop();
    }
  });

  test('a key required in the panel guards the API from the next start', {
    skip: !process.env.BRISEL_BIN && 'the development stand-in checks no keys',
  }, async () => {
    const host = await startPanelHost();
    try {
      const page = await openPanel(host.url);
      const port = await freePort();
      await portLoaded(page);
      await portField(page).fill(String(port));
      await page.getByRole('img', { name: '端口可用' }).waitFor();
      await portField(page).blur();
      await (await addProvider(page, { name: 'Fake One' })).getByRole('button', { name: '保存' }).click();

      await page.getByRole('alert').filter({ hasText: '局域网内任何设备和任何网页都能使用你的模型额度' }).waitFor();
      await page.getByRole('radio', { name: '仅本机（127.0.0.1）' }).check();
      await page.getByRole('checkbox', { name: '要求访问密钥' }).check();
      const key = await page.getByTestId('access-key').innerText();
      assert.match(key, /^[A-Za-z0-9_-]{43}$/);
      await page.getByText(`-H "Authorization: Bearer ${key}"`).waitFor();

      // The settings came back from the host's stored configuration.
      await page.reload();
      await page.getByTestId('access-key').filter({ hasText: key }).waitFor();

      await page.getByRole('button', { name: '启动' }).click();
      await page.getByText('● 运行中').waitFor();
      await page.getByText('重启服务后生效').waitFor();
      await page.getByText(`http://localhost:${port}`).waitFor();
      assert.equal(await page.getByRole('button', { name: '复制局域网地址' }).count(), 0);

      // The listener comes up on the host's own thread; /health needs no key.
      const api = `http://127.0.0.1:${port}/ping`;
      await waitForListener(`http://127.0.0.1:${port}/health`);
      assert.equal((await fetch(api)).status, 401);
      assert.equal((await fetch(api, { headers: { Authorization: `Bearer ${key}` } })).status, 200);
      assert.equal((await fetch(api, { headers: { 'X-API-Key': key } })).status, 200);
      await page.getByRole('button', { name: '停止' }).click();
      await page.getByText('● 已停止').waitFor();
    } finally {
      await host.stop();
    }
  });

  test('a taken or refused port is not saved, a failing save is reported', async () => {
    const busy = http.createServer().listen(0, '0.0.0.0');
    await once(busy, 'listening');
    const host = await startPanelHost((appdata) => {
      // A folder where the configuration file belongs makes every save fail.
      mkdirSync(path.join(appdata, 'brisel', 'config.json'), { recursive: true });
    });
    try {
      const page = await openPanel(host.url);
      await page.getByRole('img', { name: '端口可用' }).waitFor();

      await portField(page).fill(String(busy.address().port));
      await page.getByRole('img', { name: '端口被占用' }).waitFor();
      assert.match(await portField(page).getAttribute('class'), /input-error/);
      assert.equal(await noticeOnLeavingPort(page), '端口已被占用，请更换');

      // Out of range: kept as typed, said so, neither checked nor saved.
      for (const text of ['', '0', '70000']) {
        await portField(page).fill(text);
        await page.getByText('端口范围必须在 1-65535 之间').waitFor();
        assert.equal(await portField(page).inputValue(), text);
        await portField(page).blur();
        assert.equal(await page.getByRole('dialog').count(), 0);
      }

      await portField(page).fill(String(await freePort()));
      await page.getByRole('img', { name: '端口可用' }).waitFor();
      assert.match(await noticeOnLeavingPort(page), /^保存端口失败: ./);
    } finally {
      await host.stop();
      busy.close();
    }
  });
  test('a start on a port another program holds shows the bind error and leaves the service stopped', realHostOnly, async () => {
    const busy = http.createServer().listen(0, '0.0.0.0');
    await once(busy, 'listening');
    const held = busy.address().port;
    const host = await startPanelHost((appdata) => seedConfig(appdata, [providerRecord('a', { default: true })], held));
    try {
      const page = await openPanel(host.url);
      await rows(page).first().waitFor();
      await page.getByRole('button', { name: '启动' }).click();
      const dialog = page.getByRole('dialog', { name: '启动失败' });
      await dialog.getByText(`启动服务失败: 端口 ${held} 已被占用`).waitFor();
      await dialog.getByRole('button', { name: '确定' }).click();
      await page.getByText('● 已停止').waitFor();

      // The failure also went to the events pane, which opened for it.
      const events = page.getByTestId('events-list');
      await events.getByText(`启动服务失败: 端口 ${held} 已被占用`).waitFor();
      assert.equal(await page.getByTestId('events-pane').getAttribute('open'), '');
    } finally {
      await host.stop();
      busy.close();
    }
  });

  test('the events pane lists start and stop, newest first', realHostOnly, async () => {
    const port = await freePort();
    const host = await startPanelHost((appdata) => seedConfig(appdata, [providerRecord('a', { default: true })], port));
    try {
      const page = await openPanel(host.url);
      await rows(page).first().waitFor();
      await page.getByRole('button', { name: '启动' }).click();
      await page.getByText('● 运行中').waitFor();
      await page.getByTestId('running-info').getByText('Provider a').waitFor();
      await page.getByRole('button', { name: '停止' }).click();
      await page.getByText('● 已停止').waitFor();

      await page.getByText('服务事件').click();
      const events = page.getByTestId('events-list').locator('li');
      await events.filter({ hasText: 'HTTP 服务已停止' }).waitFor();
      const texts = await events.allInnerTexts();
      const started = texts.findIndex((t) => t.includes(`HTTP 服务启动在端口 ${port}`));
      const stopped = texts.findIndex((t) => t.includes('HTTP 服务已停止'));
      assert.ok(started > stopped && stopped >= 0, texts.join('\n'));
      assert.ok(texts.some((t) => t.includes('使用提供商: Provider a')), texts.join('\n'));
    } finally {
      await host.stop();
    }
  });

  test('a stream that ended with an error event shows as failed in the access log', realHostOnly, async () => {
    const port = await freePort();
    const host = await startPanelHost((appdata) =>
      seedConfig(appdata, [providerRecord('a', { default: true, base_url: shared.fake.brokenUrl })], port),
    );
    try {
      const page = await openPanel(host.url);
      await rows(page).first().waitFor();
      await page.getByRole('button', { name: '启动' }).click();
      await page.getByText('● 运行中').waitFor();

      const reply = await fetch(`http://127.0.0.1:${port}/api/llm/content_review`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ text: '题目' }),
      });
      assert.equal(reply.status, 200);
      assert.match(await reply.text(), new RegExp(STREAM_FAILURE));
      const missing = await fetch(`http://127.0.0.1:${port}/api/llm/rewrite`, { method: 'POST', body: '{}' });
      assert.equal(missing.status, 400);

      const failed = logLines(page).filter({ hasText: '/api/llm/content_review' });
      await failed.waitFor();
      assert.equal(await failed.getAttribute('data-failed'), 'true');
      const status = failed.getByText('200', { exact: true });
      assert.match(await status.getAttribute('class'), /text-error/);
      assert.match(await status.getAttribute('title'), new RegExp(STREAM_FAILURE));

      // An error reply's body opens under its line.
      const refused = logLines(page).filter({ hasText: '/api/llm/rewrite' });
      await refused.getByRole('button', { name: '显示错误内容' }).click();
      await refused.locator('pre').getByText('参数错误', { exact: false }).waitFor();

      // The filter keeps the matching lines only.
      await page.getByRole('searchbox', { name: '筛选访问日志' }).fill('400');
      await logLines(page).filter({ hasText: '/api/llm/content_review' }).waitFor({ state: 'detached' });
      assert.equal(await logLines(page).filter({ hasText: '/api/llm/rewrite' }).count(), 1);
    } finally {
      await host.stop();
    }
  });

  test('a key that cannot be opened is flagged on its provider', realHostOnly, async () => {
    const foreign = `enc:v1:${Buffer.alloc(54).toString('base64')}`;
    const host = await startPanelHost((appdata) =>
      seedConfig(appdata, [providerRecord('a', { api_key: foreign }), providerRecord('b')]),
    );
    try {
      const page = await openPanel(host.url);
      await rows(page).nth(1).waitFor();
      await rows(page).first().getByText('密钥无法解密，请重新填写').waitFor();
      assert.equal(await rows(page).nth(1).getByText('密钥无法解密，请重新填写').count(), 0);
      await rows(page).first().getByRole('button', { name: '编辑' }).click();
      const editor = page.getByRole('dialog', { name: '编辑提供商' });
      await editor.getByText('密钥无法解密，请重新填写').waitFor();
      assert.equal(await editor.locator('#provider-key').inputValue(), '');
    } finally {
      await host.stop();
    }
  });

  test('at 900×700 the start button stays in view with five providers', async () => {
    const list = ['a', 'b', 'c', 'd', 'e'].map((id, i) => providerRecord(id, { default: i === 0 }));
    const host = await startPanelHost((appdata) => seedConfig(appdata, list));
    try {
      const page = await openPanel(host.url);
      await rows(page).nth(4).waitFor({ state: 'attached' });
      const button = await page.getByRole('button', { name: '启动' }).boundingBox();
      assert.ok(button.y >= 0 && button.y + button.height <= 700, JSON.stringify(button));
      assert.equal(await page.evaluate(() => window.scrollY), 0);
    } finally {
      await host.stop();
    }
  });
});
