// Drives the page against the mock host through its main states and writes a screenshot of each,
// in the light and the dark palette. Usage: node dev/screenshots.js [output folder]
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchBrowser, startHost } from '../tests/e2e/harness.js';

const out = path.resolve(process.argv[2] ?? 'screenshots');
mkdirSync(out, { recursive: true });

async function listen(server, host) {
  server.listen(0, host);
  await once(server, 'listening');
  return server.address().port;
}

// A provider that answers like an OpenAI-compatible service.
const fake = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'Hello!' } }] }));
});
const fakeUrl = `http://127.0.0.1:${await listen(fake, '127.0.0.1')}/v1`;
const busy = http.createServer();
const busyPort = await listen(busy, '0.0.0.0');
const spare = http.createServer();
const servicePort = await listen(spare, '0.0.0.0');
spare.close();

async function addProvider(page, fields) {
  await page.getByRole('button', { name: '+ 添加' }).click();
  await page.locator(`#provider-type option[value="${fields.type}"]`).waitFor({ state: 'attached' });
  await page.locator('#provider-type').selectOption(fields.type);
  await page.locator('#provider-name').fill(fields.name);
  if (fields.key !== undefined) await page.locator('#provider-key').fill(fields.key);
  if (fields.url) await page.locator('#provider-base-url').fill(fields.url);
  await page.locator('#provider-model').fill(fields.model);
  if (fields.thinking) await page.locator('#provider-thinking').check();
  if (fields.disabled) await page.locator('#provider-enabled').uncheck();
  await page.getByRole('button', { name: '保存' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
}

async function tour(browser, scheme) {
  const host = await startHost(process.execPath, ['dev/mock-host.js']);
  const shot = (page, name) => page.screenshot({ path: path.join(out, `${scheme}-${name}.png`) });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 }, colorScheme: scheme });
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(host.url);
    await page.getByRole('img', { name: '端口可用' }).waitFor();
    await shot(page, '1-empty');

    await page.getByRole('button', { name: '+ 添加' }).click();
    await page.locator('#provider-type option').first().waitFor({ state: 'attached' });
    await shot(page, '2-editor-new');
    await page.getByRole('button', { name: '取消' }).click();

    await addProvider(page, { type: 'qwen', name: '通义千问 Plus', key: 'sk-demo', url: fakeUrl, model: 'qwen-plus', thinking: true });
    await addProvider(page, { type: 'ollama', name: '本地 Ollama', model: 'deepseek-r1:8b', disabled: true });
    await addProvider(page, { type: 'openai', name: '', key: 'sk-demo', url: fakeUrl, model: 'gpt-4o' });
    await page.getByRole('button', { name: '设为默认' }).first().click();
    await page.getByRole('button', { name: '编辑' }).first().click();
    await page.getByRole('button', { name: '显示' }).click();
    await page.getByRole('button', { name: '测试连接' }).click();
    await page.getByText('连接成功').waitFor();
    await shot(page, '3-editor-tested');
    await page.getByRole('button', { name: '取消' }).click();

    const port = page.getByRole('spinbutton', { name: '端口' });
    await port.fill(String(busyPort));
    await page.getByRole('img', { name: '端口被占用' }).waitFor();
    await shot(page, '4-port-taken');
    await port.fill(String(servicePort));
    await page.getByRole('img', { name: '端口可用' }).waitFor();
    await port.blur();

    await page.getByRole('button', { name: '启动' }).click();
    await page.getByText('● 运行中').waitFor();
    for (const [method, route] of [
      ['GET', '/health'],
      ['GET', '/api/llm/discipline_list'],
      ['OPTIONS', '/api/llm/run/topic_answer/stream'],
      ['POST', '/api/llm/run/topic_answer/stream'],
      ['GET', '/api/llm/topic_type_list?discipline=math&school_level=high&with_examples=true&include_deprecated=false'],
      ['DELETE', '/ping'],
    ]) {
      await fetch(`http://127.0.0.1:${servicePort}${route}`, { method });
    }
    await page.getByTestId('access-log-box').getByText('/ping').waitFor();
    await page.getByRole('button', { name: '复制本机地址' }).click();
    await shot(page, '5-running');

    await page.getByRole('button', { name: '停止' }).click();
    await page.getByText('● 已停止').waitFor();
    await addProvider(page, { type: 'kimi', name: 'Kimi 无密钥', key: '', model: 'kimi-k2' });
    await page.getByRole('button', { name: '设为默认' }).last().click();
    await page.getByRole('button', { name: '启动' }).click();
    await page.getByRole('dialog', { name: '启动失败' }).waitFor();
    await shot(page, '6-start-failure');
    await page.close();
  } finally {
    await host.stop();
  }
}

const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) await tour(browser, scheme);
} finally {
  await browser.close();
  fake.close();
  busy.close();
}
console.log(`screenshots in ${out}`);
