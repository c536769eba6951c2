// End-to-end: the "试运行" console in Chromium against `brisel --headless` (BRISEL_BIN) and a fake
// OpenAI-compatible provider on 127.0.0.1. Needs the real host: the development stand-in serves
// no API.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';
import { fakeProviderRecord, freePort, seedConfig, shareBrowserAndProvider, startPanelHost, startProvider } from './harness.js';

const REASONING = '先通分';
const ANSWER = ['所以 $\\frac{1}{2}+', '\\frac{1}{3}=\\frac{5}{6}$'];
const ONE_REPLY = '识别结果：$x^2$';
const STREAM_FAILURE = 'upstream broke mid-stream';
// Markers in a question that steer the fake provider.
const BREAK = '请断开';
const HANG = '请等待';
// A 1×1 PNG.
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const chunk = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

// Streams reasoning then the answer in fragments; a question with BREAK gets an error event, one
// with HANG one reasoning fragment and then nothing. One-shot requests get ONE_REPLY. Keeps the
// requests it saw, and for each the promise of its connection closing.
async function startFakeProvider() {
  const requests = [];
  const provider = await startProvider((body, req, res) => {
    const text = JSON.stringify(body.messages);
    requests.push({ body, text, closed: once(res, 'close') });
    if (!body.stream) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: ONE_REPLY }, finish_reason: 'stop' }] }));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    if (text.includes(BREAK)) {
      res.end(`data: ${JSON.stringify({ error: { message: STREAM_FAILURE } })}\n\ndata: [DONE]\n\n`);
      return;
    }
    res.write(chunk({ reasoning_content: REASONING }));
    if (text.includes(HANG)) return;
    for (const part of ANSWER) res.write(chunk({ content: part }));
    res.end('data: [DONE]\n\n');
  });
  return { ...provider, requests };
}

const shared = shareBrowserAndProvider(startFakeProvider);

// A host whose configuration holds one provider at the fake, the given service port and settings.
async function startHost(service) {
  const port = await freePort();
  const host = await startPanelHost((appdata) => {
    const provider = fakeProviderRecord(shared.fake.baseUrl, { id: 'a' });
    seedConfig(appdata, [provider], port, service && { service });
  });
  return { ...host, port };
}

// The panel on its console tab, with the service started from there unless it runs already.
async function openConsole(url, colorScheme = 'light') {
  const page = await shared.browser.newPage({
    viewport: { width: 900, height: 700 },
    colorScheme,
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  page.setDefaultTimeout(20_000);
  await page.goto(url);
  await page.getByRole('tab', { name: '试运行' }).click();
  const console = page.getByTestId('console');
  const form = console.getByLabel('操作');
  const stopped = console.getByText('服务未运行');
  await form.or(stopped).waitFor();
  if (await stopped.isVisible()) {
    // The service may turn out to be running already (its status came late): then the button
    // goes before it can be clicked, and the form comes instead.
    const start = console.getByRole('button', { name: '启动服务' });
    await Promise.race([start.click().catch(() => {}), form.waitFor()]);
    await form.waitFor();
  }
  return { page, console };
}

const operation = (console, label) => console.getByLabel('操作').selectOption({ label });
const answer = (console) => console.getByTestId('answer');
const errorBox = (console) => console.getByTestId('run-error');

describe('the console', { timeout: 180_000, skip: !process.env.BRISEL_BIN && 'needs the real host' }, () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(() => host?.stop());

  test('a streamed solve shows the reasoning, then the answer with its formula rendered', async () => {
    const { page, console } = await openConsole(host.url);
    const fetched = [];
    page.on('response', (response) => fetched.push({ url: response.url(), status: response.status() }));
    await console.getByLabel('学科').selectOption({ label: '数学' });
    await console.getByLabel('题型').locator('option[value="计算题"]').waitFor({ state: 'attached' });
    await console.getByLabel('题型').selectOption('计算题');
    await console.getByLabel('题干').fill('计算 1/2 + 1/3');
    await console.getByRole('button', { name: '运行' }).click();

    await console.getByTestId('reasoning').getByText(REASONING).waitFor();
    await answer(console).locator('.katex .mfrac').first().waitFor();
    assert.equal(await answer(console).locator('.katex').count(), 1);
    assert.equal(await console.getByTestId('figure-fragments').innerText(), '3');
    assert.match(await console.getByTestId('figure-first').innerText(), /^\d+\.\d 秒$/);
    const sent = shared.fake.requests.at(-1);
    assert.equal(sent.body.stream, true);
    assert.match(sent.text, /计算 1\/2 \+ 1\/3/);

    // The renderer and KaTeX's fonts come from the program itself.
    await page.evaluate(() => document.fonts.ready);
    const fonts = fetched.filter(({ url }) => url.endsWith('.woff2'));
    assert.ok(fonts.some(({ url }) => /\/assets\/KaTeX_Main-Regular\.woff2$/.test(url)), JSON.stringify(fetched));
    assert.deepEqual(fetched.filter(({ url, status }) => status !== 200 || !url.startsWith('http://127.0.0.1:')), []);

    await console.getByRole('checkbox', { name: '显示原文' }).check();
    assert.equal(await console.getByTestId('answer-raw').innerText(), ANSWER.join(''));
    await page.close();
  });

  test('an OCR of a pasted image sends it as a data URL and shows the text', async () => {
    const { page, console } = await openConsole(host.url);
    await operation(console, '图片识别 (OCR)');
    await console.getByLabel('输出样式').selectOption({ label: 'LaTeX' });
    await console.getByTestId('image-image_data').evaluate((zone, pixel) => {
      const bytes = Uint8Array.from(atob(pixel), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'q.png', { type: 'image/png' }));
      zone.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    }, PIXEL);
    await console.getByRole('img', { name: '已选图片' }).waitFor();
    await console.getByRole('button', { name: '运行' }).click();
    await answer(console).locator('.katex').waitFor();
    assert.match(await answer(console).innerText(), /识别结果/);
    assert.ok(shared.fake.requests.at(-1).text.includes(`data:image/png;base64,${PIXEL}`));

    await console.getByRole('button', { name: '复制 JSON' }).click();
    assert.deepEqual(JSON.parse(await page.evaluate(() => navigator.clipboard.readText())), {
      image_data: `data:image/png;base64,${PIXEL}`,
      type: 'latex',
    });
    await page.close();
  });

  test('a refused request and an error event show in the red box', async () => {
    const { page, console } = await openConsole(host.url);
    await operation(console, '改写');
    await console.getByRole('button', { name: '运行' }).click();
    await errorBox(console).getByText('HTTP 400').waitFor();
    await errorBox(console).getByText("参数错误: Key: 'RewriteRequest.Text'", { exact: false }).waitFor();

    await operation(console, '内容审核');
    await console.getByLabel('文本').fill(`${BREAK}：题目`);
    await console.getByRole('button', { name: '运行' }).click();
    await errorBox(console).getByText('流式回复出错', { exact: true }).waitFor();
    await errorBox(console).getByText(STREAM_FAILURE, { exact: false }).waitFor();
    await page.close();
  });

  test('停止 closes the connection to the provider', async () => {
    const { page, console } = await openConsole(host.url);
    await console.getByLabel('学科').selectOption({ label: '物理' });
    await console.getByLabel('题干').fill(`${HANG}：一个物体`);
    await console.getByRole('button', { name: '运行' }).click();
    await console.getByTestId('reasoning').getByText(REASONING).waitFor();
    const upstream = shared.fake.requests.at(-1);
    assert.match(upstream.text, new RegExp(HANG));
    await console.getByRole('button', { name: '停止' }).click();
    await console.getByText('已停止', { exact: true }).waitFor();
    await upstream.closed;
    // Stopped, not started again.
    assert.equal(shared.fake.requests.at(-1), upstream);
    await page.close();
  });
});

describe('the console with the access key on', { timeout: 180_000, skip: !process.env.BRISEL_BIN && 'needs the real host' }, () => {
  const KEY = 'k-e2e-0123456789';
  test('runs with the key, and from the panel even when the allowed origins list others', async () => {
    const host = await startHost({ api_key_required: true, access_key: KEY, allowed_origins: ['http://tool.example'] });
    try {
      const { page, console } = await openConsole(host.url);
      await operation(console, '改写');
      await console.getByLabel('文本').fill('把这句话改写得更简洁');
      await console.getByRole('button', { name: '运行' }).click();
      await answer(console).getByText('识别结果', { exact: false }).waitFor();

      await console.getByRole('button', { name: '复制 curl' }).click();
      const curl = await page.evaluate(() => navigator.clipboard.readText());
      assert.match(curl, new RegExp(`-H 'Authorization: Bearer ${KEY}'`));
      assert.match(curl, new RegExp(`'http://127\\.0\\.0\\.1:${host.port}/api/llm/rewrite'`));
      const refused = await fetch(`http://127.0.0.1:${host.port}/api/llm/rewrite`, { method: 'POST', body: '{"text":"x"}' });
      assert.equal(refused.status, 401);
      await page.close();
    } finally {
      await host.stop();
    }
  });
});
