// Drives the page through its main states and writes a screenshot of each, in the light and the
// dark palette. The host is `brisel --headless` when BRISEL_BIN names it, else the mock host.
// Usage: [BRISEL_BIN=…] node dev/screenshots.js [output folder]
import { once } from 'node:events';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchBrowser, startPanelHost } from '../tests/e2e/harness.js';

const out = path.resolve(process.argv[2] ?? 'screenshots');
mkdirSync(out, { recursive: true });

async function listen(server, host) {
  server.listen(0, host);
  await once(server, 'listening');
  return server.address().port;
}

// An exam answer with the kinds of mathematics the console renders.
const WORKED_ANSWER = [
  '**解**：通分得 $\\frac{1}{2}+\\frac{1}{3}=\\frac{5}{6}$。\n\n',
  '$$\n\\begin{aligned}x+y&=3\\\\x-y&=1\\end{aligned}\n$$\n\n',
  '化学方程式：$\\ce{2H2 + O2 ->[点燃] 2H2O}$\n\n',
  '| 步骤 | 结果 |\n| --- | --- |\n| 1 | $x=2$ |\n| 2 | $y=1$ |\n',
];
const chunk = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

// A provider that answers like an OpenAI-compatible service; a streamed request gets reasoning
// and then the worked answer.
const fake = http.createServer(async (req, res) => {
  const parts = [];
  for await (const part of req) parts.push(part);
  const body = parts.length ? JSON.parse(Buffer.concat(parts).toString()) : {};
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'Hello!' } }] }));
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  res.write(chunk({ reasoning_content: '先通分，再解方程组，最后配平化学方程式。' }));
  for (const part of WORKED_ANSWER) res.write(chunk({ content: part }));
  res.end('data: [DONE]\n\n');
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

// A host with a private configuration folder, seeded with `config` when given.
function startAnyHost(config) {
  return startPanelHost((appdata) => {
    if (!config) return;
    mkdirSync(path.join(appdata, 'brisel'));
    writeFileSync(path.join(appdata, 'brisel', 'config.json'), JSON.stringify(config));
  });
}

// A provider whose key was protected elsewhere, beside one that is fine.
async function keyWarning(browser, scheme) {
  const record = (id, key) => ({
    id, name: `Provider ${id}`, type: 'openai', api_key: key, base_url: fakeUrl,
    model: 'gpt-4o', ocr_model: '', enabled: true, default: id === 'a', thinking_mode: 'disabled',
  });
  const list = [record('a', `enc:v1:${Buffer.alloc(54).toString('base64')}`), record('b', 'sk-demo')];
  for (const id of ['c', 'd', 'e']) list.push(record(id, 'sk-demo'));
  const host = await startAnyHost({ providers: list, server_port: 8080 });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 }, colorScheme: scheme });
    await page.goto(host.url);
    await page.getByTestId('provider-row').nth(4).waitFor();
    await page.screenshot({ path: path.join(out, `${scheme}-7-five-providers-key-warning.png`) });
    await page.close();
  } finally {
    await host.stop();
  }
}

// The console: stopped, a streamed solve with its answer rendered, and the API guide.
async function consoleTour(browser, scheme) {
  const provider = {
    id: 'a', name: 'Fake', type: 'openai', api_key: 'sk-demo', base_url: fakeUrl, model: 'gpt-4o',
    ocr_model: '', enabled: true, default: true, thinking_mode: 'disabled',
  };
  const host = await startAnyHost({ providers: [provider], server_port: servicePort });
  const shot = (page, name) => page.screenshot({ path: path.join(out, `${scheme}-${name}.png`) });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 }, colorScheme: scheme });
    await page.goto(host.url);
    await page.getByRole('tab', { name: '试运行' }).click();
    const console = page.getByTestId('console');
    await console.getByText('服务未运行').waitFor();
    await shot(page, '8-console-stopped');
    await console.getByRole('button', { name: '启动服务' }).click();
    await console.getByLabel('学科').locator('option[value="shuxue"]').waitFor({ state: 'attached' });
    await console.getByLabel('学科').selectOption('shuxue');
    await console.getByLabel('题干').fill('计算 1/2 + 1/3，解方程组，并写出氢气燃烧的化学方程式。');
    await console.getByRole('button', { name: '运行' }).click();
    await console.getByTestId('answer').locator('table .katex').first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, '8b-console-streamed');
    await page.getByText('接口说明').click();
    await page.getByTestId('guide-topic_answer').scrollIntoViewIfNeeded();
    await shot(page, '8c-api-guide');
    await page.close();
  } finally {
    await host.stop();
  }
}

async function tour(browser, scheme) {
  const host = await startAnyHost();
  const shot = (page, name) => page.screenshot({ path: path.join(out, `${scheme}-${name}.png`) });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 }, colorScheme: scheme });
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
    await page.getByRole('button', { name: '+ 添加请求头' }).click();
    await page.getByRole('textbox', { name: '名称 1' }).fill('X-Route');
    await page.getByRole('textbox', { name: '值 1' }).fill('east');
    await page.getByRole('button', { name: '测试连接' }).click();
    await page.getByText('连接成功').waitFor();
    await shot(page, '3-editor-tested');
    await page.getByRole('button', { name: '取消' }).click();
    await page.getByRole('button', { name: '删除' }).last().click();
    await shot(page, '3b-confirm-delete');
    await page.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '取消' }).click();

    const port = page.getByRole('spinbutton', { name: '端口' });
    await port.fill(String(busyPort));
    await page.getByRole('img', { name: '端口被占用' }).waitFor();
    await shot(page, '4-port-taken');
    await port.fill('70000');
    await page.getByText('端口范围必须在 1-65535 之间').waitFor();
    await shot(page, '4b-port-out-of-range');
    await port.fill(String(servicePort));
    await page.getByRole('img', { name: '端口可用' }).waitFor();
    await port.blur();

    await page.getByRole('button', { name: '启动' }).click();
    await page.getByText('● 运行中').waitFor();
    for (const [method, route, body] of [
      ['GET', '/health'],
      ['POST', '/api/llm/content_review', '{"text":"题目"}'],
      ['POST', '/api/llm/rewrite', '{}'],
      ['GET', '/api/llm/discipline_list'],
      ['OPTIONS', '/api/llm/run/topic_answer/stream'],
      ['POST', '/api/llm/run/topic_answer/stream'],
      ['GET', '/api/llm/topic_type_list?discipline=math&school_level=high&with_examples=true&include_deprecated=false'],
      ['DELETE', '/ping'],
    ]) {
      await fetch(`http://127.0.0.1:${servicePort}${route}`, { method, body });
    }
    await page.getByTestId('access-log-box').getByText('/ping').waitFor();
    await page.getByRole('button', { name: '复制本机地址' }).click();
    const refused = page.getByTestId('access-log-box').locator('li').filter({ hasText: '/api/llm/rewrite' });
    if (await refused.getByRole('button').count()) await refused.getByRole('button').click();
    await page.getByTestId('access-log').scrollIntoViewIfNeeded();
    await shot(page, '5-running');
    await page.getByText('服务事件').click();
    await page.getByTestId('events-pane').scrollIntoViewIfNeeded();
    await shot(page, '5b-events');

    await page.getByRole('button', { name: '停止' }).click();
    await page.getByText('● 已停止').waitFor();
    await addProvider(page, { type: 'kimi', name: 'Kimi 无密钥', key: '', model: 'kimi-k2' });
    await page.getByRole('button', { name: '设为默认' }).last().click();
    await page.getByRole('button', { name: '启动' }).click();
    await page.getByRole('dialog', { name: '启动失败' }).waitFor();
    await shot(page, '6-start-failure');
    await page.close();
    await keyWarning(browser, scheme);
  } finally {
    await host.stop();
  }
}

const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    await tour(browser, scheme);
    await consoleTour(browser, scheme);
  }
} finally {
  await browser.close();
  fake.close();
  busy.close();
}
console.log(`screenshots in ${out}`);
