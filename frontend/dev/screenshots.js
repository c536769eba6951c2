// Drives the page against the mock host through its main states and writes a screenshot of each,
// in the light and the dark palette. Usage: node dev/screenshots.js <output folder>
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { once } from 'node:events';
import { launchBrowser, startHost } from '../tests/e2e/harness.js';

const out = path.resolve(process.argv[2] ?? 'screenshots');
mkdirSync(out, { recursive: true });

const host = await startHost(process.execPath, ['dev/mock-host.js']);
const browser = await launchBrowser().catch(async (error) => {
  await host.stop();
  throw error;
});

// A provider that answers like an OpenAI-compatible service.
const fake = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'Hello!' } }] }));
});
fake.listen(0, '127.0.0.1');
await once(fake, 'listening');
const probe = http.createServer().listen(0, '0.0.0.0');
await once(probe, 'listening');
const servicePort = probe.address().port;
probe.close();

async function shot(page, name) {
  await page.screenshot({ path: path.join(out, `${name}.png`), fullPage: true });
}

try {
  for (const scheme of ['light', 'dark']) {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 }, colorScheme: scheme });
    page.on('dialog', (d) => d.accept());
    await page.goto(host.url);
    await page.getByText('暂无配置', { exact: false }).or(page.getByTestId('provider-row').first()).waitFor();
    await shot(page, `${scheme}-1-start`);

    if (scheme === 'light') {
      await page.getByRole('button', { name: '+ 添加' }).click();
      await page.locator('#provider-type').selectOption('qwen');
      await page.locator('#provider-name').fill('通义千问 Plus');
      await page.locator('#provider-key').fill('sk-demo');
      await page.locator('#provider-base-url').fill(`http://127.0.0.1:${fake.address().port}/v1`);
      await page.locator('#provider-model').fill('qwen-plus');
      await page.getByRole('button', { name: '保存' }).click();
      await page.getByRole('button', { name: '+ 添加' }).click();
      await page.locator('#provider-name').fill('本地 Ollama');
      await page.locator('#provider-model').fill('deepseek-r1:8b');
      await page.locator('#provider-enabled').uncheck();
      await page.getByRole('button', { name: '保存' }).click();
      await page.getByRole('button', { name: '设为默认' }).first().click();
    } else {
      await page.reload();
    }
    await page.getByTestId('provider-row').first().waitFor();
    await page.getByRole('button', { name: '编辑' }).first().click();
    await page.getByRole('button', { name: '测试连接' }).click();
    await page.getByText('连接成功').waitFor();
    await shot(page, `${scheme}-2-editor`);
    await page.getByRole('button', { name: '取消' }).click();

    const port = page.getByRole('spinbutton', { name: '端口' });
    await port.fill(String(servicePort));
    await page.getByRole('img', { name: '端口可用' }).waitFor();
    await port.blur();
    await page.getByRole('button', { name: '启动' }).click();
    await page.getByText('● 运行中').waitFor();
    await page.getByTestId('access-log-box').locator('li').first().waitFor();
    await fetch(`http://127.0.0.1:${servicePort}/api/llm/discipline_list?school_level=high`);
    await fetch(`http://127.0.0.1:${servicePort}/api/llm/run/topic_answer`, { method: 'POST' });
    await page.getByText('/api/llm/run/topic_answer').waitFor();
    await shot(page, `${scheme}-3-running`);
    await page.getByRole('button', { name: '停止' }).click();
    await page.getByText('● 已停止').waitFor();
    await page.close();
  }
} finally {
  await browser.close();
  await host.stop();
  fake.close();
}
console.log(`screenshots in ${out}`);
