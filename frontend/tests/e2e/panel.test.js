// End-to-end: the control panel in Chromium against `brisel --headless` (BRISEL_BIN) with a
// private configuration folder and a fake OpenAI-compatible provider on 127.0.0.1. Without
// BRISEL_BIN the development stand-in dev/mock-host.js plays the host.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startHost } from './harness.js';

const FAKE_REPLY = 'Hello from the fake provider';

// Answers every chat-completions request with one JSON reply and keeps the requests it saw.
async function startFakeProvider() {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    requests.push({ url: req.url, headers: req.headers, body: JSON.parse(Buffer.concat(chunks).toString() || 'null') });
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
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { baseUrl: `http://127.0.0.1:${server.address().port}/v1`, requests, close: () => server.close() };
}

// A port that nothing listens on right now.
async function freePort() {
  const probe = http.createServer().listen(0, '0.0.0.0');
  await once(probe, 'listening');
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// A fresh host with its own configuration folder; prepare(appdata) may seed the folder.
async function startPanelHost(prepare = () => {}) {
  const appdata = mkdtempSync(path.join(tmpdir(), 'brisel-e2e-'));
  prepare(appdata);
  const bin = process.env.BRISEL_BIN;
  const host = bin
    ? await startHost(bin, ['--headless'], { APPDATA: appdata })
    : await startHost(process.execPath, ['dev/mock-host.js'], { APPDATA: appdata });
  return {
    url: host.url,
    async stop() {
      await host.stop();
      rmSync(appdata, { recursive: true, force: true });
    },
  };
}

let browser;
let fake;
before(async () => {
  browser = await launchBrowser();
  fake = await startFakeProvider();
});
after(async () => {
  await browser?.close();
  fake?.close();
});

async function openPanel(url) {
  const page = await browser.newPage({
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
const rows = (page) => page.getByTestId('provider-row');
const logLines = (page) => page.getByTestId('access-log-box').locator('li');

async function addProvider(page, { name, key = 'sk-e2e', model = 'fake-model', enabled = true }) {
  await page.getByRole('button', { name: '+ 添加' }).click();
  const editor = page.getByRole('dialog', { name: '添加提供商' });
  await editor.locator('#provider-type option[value="openai"]').waitFor({ state: 'attached' });
  await editor.locator('#provider-type').selectOption('openai');
  await editor.locator('#provider-name').fill(name);
  await editor.locator('#provider-key').fill(key);
  await editor.locator('#provider-base-url').fill(fake.baseUrl);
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

// Leaves the port field and returns the text of the alert box that this raises.
async function alertOnLeavingPort(page) {
  const alert = new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      await dialog.accept();
      resolve(message);
    });
  });
  await portField(page).blur();
  return alert;
}

describe('control panel', { timeout: 180_000 }, () => {
  test('add and test a provider, make it default, run the service and watch its access log', async () => {
    const host = await startPanelHost();
    try {
      const page = await openPanel(host.url);
      await page.getByText('暂无配置，点击右上角"添加"按钮创建').waitFor();
      assert.equal(await page.getByRole('button', { name: '启动' }).isDisabled(), true);
      assert.equal(await page.evaluate(() => location.hash), '');

      const port = await freePort();
      await portField(page).fill(String(port));
      await page.getByRole('img', { name: '端口可用' }).waitFor();
      await portField(page).blur();

      const editor = await addProvider(page, { name: 'Fake One' });
      await editor.getByRole('button', { name: '测试连接' }).click();
      await editor.getByText('连接成功').waitFor();
      const testCall = fake.requests.at(-1);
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

      // The next polling tick probes /health on both addresses, twice.
      await page.clock.fastForward(30_000);
      await logLines(page).filter({ hasText: '/health' }).nth(1).waitFor();
      const probe = await logLines(page).filter({ hasText: '/health' }).first().innerText();
      assert.match(probe, /^\[\d\d:\d\d:\d\d\]\s*GET\s*200\s*\d+\.\dms\s*\/health\s*\S+$/);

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
      first.once('dialog', (confirm) => confirm.accept());
      await rows(first).first().getByRole('button', { name: '删除' }).click();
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
      assert.equal(await alertOnLeavingPort(page), '端口已被占用，请更换');

      await portField(page).fill('');
      assert.equal(await portField(page).inputValue(), String(busy.address().port));
      assert.equal(await alertOnLeavingPort(page), '端口已被占用，请更换');

      await portField(page).fill(String(await freePort()));
      await page.getByRole('img', { name: '端口可用' }).waitFor();
      assert.match(await alertOnLeavingPort(page), /^保存端口失败: ./);
    } finally {
      await host.stop();
      busy.close();
    }
  });
});
