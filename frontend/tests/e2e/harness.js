// Shared pieces of the browser tests: the host under test and its control-panel address, and the
// Chromium that Debian ships with the flags that work headless here.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = process.env.CHROMIUM ?? '/usr/bin/chromium';
// Playwright gives every launch a fresh profile folder of its own.
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const CONTROL_LINE = /^Control panel: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)$/;

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
}

// A provider of the configuration file, at a fake provider's address.
export function fakeProviderRecord(baseUrl, fields = {}) {
  return {
    id: 'p1',
    name: 'Fake',
    type: 'openai',
    api_key: 'sk-e2e',
    base_url: baseUrl,
    model: 'fake-model',
    ocr_model: '',
    enabled: true,
    default: true,
    thinking_mode: 'disabled',
    ...fields,
  };
}

// A configuration file as the host writes it, with the given providers and anything more.
export function seedConfig(appdata, providers, port = 8080, more = {}) {
  const folder = path.join(appdata, 'brisel');
  mkdirSync(folder, { recursive: true });
  const config = { providers, server_port: port, ...more };
  writeFileSync(path.join(folder, 'config.json'), JSON.stringify(config, null, 2));
}

// A browser and a fake provider shared by a whole test file: made before its tests, closed after.
export function shareBrowserAndProvider(startFakeProvider) {
  const shared = {};
  before(async () => {
    shared.browser = await launchBrowser();
    shared.fake = await startFakeProvider();
  });
  after(async () => {
    await shared.browser?.close();
    shared.fake?.close();
  });
  return shared;
}

// Resolves with the address of the "Control panel: <url>" line; rejects if the host exits first.
function readControlUrl(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = CONTROL_LINE.exec(line.trim());
      if (match) resolve(match[1]);
    });
    child.once('exit', (code) => reject(new Error(`host exited with ${code} before its address`)));
  });
}

// Starts the host (command and arguments) and waits for its address; stop() ends it.
export async function startHost(command, args, env = {}) {
  const child = spawn(command, args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    await once(child, 'exit');
  };
  try {
    return { url: await readControlUrl(child), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// The host under test with a private configuration folder that `prepare(appdata)` may seed: the
// real program when BRISEL_BIN names it, else the page's mock host.
export async function startPanelHost(prepare = () => {}) {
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

// A port that nothing listens on right now, on any interface.
export async function freePort() {
  const probe = createServer().listen(0, '0.0.0.0');
  await once(probe, 'listening');
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// A chat-completions provider on loopback: `respond(body, req, res)` answers each request once its
// JSON body has been read.
export async function startProvider(respond) {
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    respond(JSON.parse(Buffer.concat(chunks).toString() || 'null'), req, res);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, baseUrl: `${origin}/v1`, close: () => server.close() };
}
