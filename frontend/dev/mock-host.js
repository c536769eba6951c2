// A stand-in for `brisel --headless` during page development: the same bridge contract (token in
// the fragment, POST /bridge/call, GET /bridge/events) and the same controller behaviour, with the
// configuration held in memory. Usage: node dev/mock-host.js [--control-port N]
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEFAULT_SETTINGS } from '../src/logic/access.js';
import { PROVIDER_TYPES } from '../tests/fixtures/providerTypes.js';

const DIST = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const TYPES = PROVIDER_TYPES;
const TEXTS = {
  portRange: '端口范围必须在 1-65535 之间',
  portInvalid: '端口范围无效',
  portInUseByService: '当前服务正在使用此端口',
  portFree: '端口可用',
  portTaken: '端口已被其他程序占用',
  alreadyRunning: '服务已在运行',
  noEnabledProvider: '没有启用的提供商，请先配置',
  mainModelFailed: '创建主模型失败: ',
  noKey: 'API key not configured',
  startPortTaken: (port) => `启动服务失败: 端口 ${port} 已被占用`,
  startFailed: '启动服务失败: ',
  testCancelled: '已取消',
  controlPanel: 'Control panel: ',
};
const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

const token = randomBytes(32).toString('hex');
// The configuration lives in $APPDATA/brisel/config.json when APPDATA is set, else in memory.
const CONFIG_DIR = process.env.APPDATA ? path.join(process.env.APPDATA, 'brisel') : null;
const config = loadConfig();

function loadConfig() {
  try {
    return { providers: null, server_port: 8080, ...JSON.parse(readFileSync(path.join(CONFIG_DIR, 'config.json'), 'utf8')) };
  } catch {
    return { providers: null, server_port: 8080 };
  }
}

function saveConfig() {
  if (!CONFIG_DIR) return;
  mkdirSync(CONFIG_DIR, { recursive: true });
  const file = path.join(CONFIG_DIR, 'config.json');
  writeFileSync(`${file}.tmp`, JSON.stringify(config, null, 2));
  renameSync(`${file}.tmp`, file);
}
let service = null; // { server, port }
const listeners = new Set();

const pad = (n) => String(n).padStart(2, '0');
const clock = (d = new Date()) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

function emit(name, data) {
  for (const res of listeners) res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
}

function canListen(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '0.0.0.0', () => probe.close(() => resolve(true)));
  });
}

// The panel's own probes carry this header and leave no access record.
const PROBE_HEADER = 'x-brisel-probe';

async function reachable(url) {
  try {
    const res = await fetch(url, { signal: AbortSignal.timeout(2000), headers: { [PROBE_HEADER]: '1' } });
    await res.body?.cancel();
    return res.status < 400;
  } catch {
    return false;
  }
}

// Resolves once the service listens; a port that cannot be bound is the start's error.
function startApiServer(port) {
  const server = http.createServer((req, res) => {
    const began = process.hrtime.bigint();
    const known = req.url.split('?')[0] === '/health' || req.url.split('?')[0] === '/ping';
    res.writeHead(known ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(known ? '{"status":"ok"}' : '{"error":"not found"}');
    const micros = Number((process.hrtime.bigint() - began) / 1000n);
    if (req.headers[PROBE_HEADER] === '1') return;
    emit('access_log', {
      time: clock(),
      method: req.method,
      path: req.url,
      status: res.statusCode,
      duration: `${(micros / 1000).toFixed(1)}ms`,
      client_ip: req.socket.remoteAddress.replace(/^::ffff:/, ''),
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', (error) =>
      reject(new Error(error.code === 'EADDRINUSE' ? TEXTS.startPortTaken(port) : TEXTS.startFailed + error.message)),
    );
    server.listen(port, '0.0.0.0', () => resolve({ server, port }));
  });
}

// Tests in progress, each with the function that ends it as cancelled.
const tests = new Set();

async function testProvider(p) {
  if (!p.api_key && p.type !== 'ollama') return { success: false, error: TEXTS.noKey };
  const base = p.base_url || TYPES.find((t) => t.id === p.type)?.default_url || 'https://api.openai.com/v1';
  const abort = new AbortController();
  tests.add(abort);
  try {
    const res = await fetch(`${base}/chat/completions`, {
      signal: abort.signal,
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${p.api_key || 'ollama'}` },
      body: JSON.stringify({ model: p.model, messages: [{ role: 'user', content: 'Hi' }] }),
    });
    const body = await res.json();
    if (!res.ok) return { success: false, error: body?.error?.message ?? `HTTP ${res.status}` };
    const response = body.choices?.[0]?.message?.content ?? '';
    return response ? { success: true, response } : { success: true };
  } catch (error) {
    if (abort.signal.aborted) return { success: false, error: TEXTS.testCancelled };
    return { success: false, error: String(error.cause?.message ?? error.message) };
  } finally {
    tests.delete(abort);
  }
}

const methods = {
  GetProviderTypes: () => TYPES.map((t) => ({ ...t })),
  GetConfig: () => structuredClone(config),
  GetPort: () => config.server_port,
  SaveProviders(list) {
    config.providers = list.map((p) => ({
      ...p,
      base_url: p.base_url || (p.type === 'ark' ? '' : TYPES.find((t) => t.id === p.type)?.default_url ?? ''),
    }));
    saveConfig();
  },
  SavePort(port) {
    if (!(port >= 1 && port <= 65535)) throw new Error(TEXTS.portRange);
    config.server_port = port;
    saveConfig();
  },
  async CheckPort(port) {
    if (!(port >= 1 && port <= 65535)) return { available: false, message: TEXTS.portInvalid };
    if (service && service.port === port) return { available: false, message: TEXTS.portInUseByService };
    return (await canListen(port))
      ? { available: true, message: TEXTS.portFree }
      : { available: false, message: TEXTS.portTaken };
  },
  TestProvider: testProvider,
  GetSettings: () => ({ ...DEFAULT_SETTINGS, ...structuredClone(config.service ?? {}) }),
  SaveSettings(settings) {
    config.service = structuredClone(settings);
    saveConfig();
  },
  CancelTest() {
    for (const abort of tests) abort.abort();
  },
  ListModels: () => [],
  async GetServiceStatus() {
    if (!service) return { running: false, port: config.server_port, local_accessible: false, lan_accessible: false };
    const { port } = service;
    const url = `http://localhost:${port}`;
    const lanUrl = `http://127.0.0.1:${port}`;
    const local = await reachable(`${url}/health`);
    const lan = await reachable(`${lanUrl}/health`);
    return { running: true, port, url, lan_url: lanUrl, local_accessible: local, lan_accessible: lan };
  },
  async StartService() {
    if (service) throw new Error(TEXTS.alreadyRunning);
    const list = config.providers ?? [];
    const chosen = list.find((p) => p.default && p.enabled) ?? list.find((p) => p.enabled);
    if (!chosen) throw new Error(TEXTS.noEnabledProvider);
    if (!chosen.api_key && chosen.type !== 'ollama') throw new Error(`${TEXTS.mainModelFailed}${TEXTS.noKey}`);
    service = await startApiServer(config.server_port);
  },
  async StopService() {
    if (!service) return;
    const { server } = service;
    service = null;
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  },
};

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null');
}

function send(res, status, body, type = 'application/json') {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  res.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
}

const bridge = http.createServer(async (req, res) => {
  const port = bridge.address().port;
  if (![`127.0.0.1:${port}`, `localhost:${port}`].includes(req.headers.host)) return send(res, 403, { error: 'forbidden' });
  const url = new URL(req.url, `http://${req.headers.host}`);
  if (req.method === 'GET' && (url.pathname === '/' || url.pathname.startsWith('/assets/'))) {
    const file = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    try {
      return send(res, 200, await readFile(path.join(DIST, path.normalize(file))), CONTENT_TYPES[path.extname(file)]);
    } catch {
      return send(res, 404, 'not found', 'text/plain');
    }
  }
  if (req.headers['x-brisel-token'] !== token) return send(res, 403, { error: 'forbidden' });
  if (req.method === 'GET' && url.pathname === '/bridge/events') {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
    res.flushHeaders();
    listeners.add(res);
    req.on('close', () => listeners.delete(res));
    return;
  }
  if (req.method === 'POST' && url.pathname === '/bridge/call') {
    const { method, args = [] } = (await readJson(req)) ?? {};
    if (!Object.hasOwn(methods, method)) return send(res, 404, { error: `unknown method: ${method}` });
    try {
      return send(res, 200, { result: (await methods[method](...args)) ?? null });
    } catch (error) {
      return send(res, 200, { error: error.message });
    }
  }
  send(res, 404, { error: 'not found' });
});

const portArg = process.argv.indexOf('--control-port');
bridge.listen(portArg > 0 ? Number(process.argv[portArg + 1]) : 0, '127.0.0.1', () => {
  console.log(`${TEXTS.controlPanel}http://127.0.0.1:${bridge.address().port}/#token=${token}`);
});
