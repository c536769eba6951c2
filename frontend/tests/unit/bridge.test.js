import { afterEach, describe, expect, test, vi } from 'vitest';
import { createBridge, createEventParser, takeToken } from '../../src/bridge.js';

afterEach(() => {
  vi.useRealTimers();
  sessionStorage.clear();
});

const json = (status, body) => new Response(JSON.stringify(body), { status });

// A response whose body streams the given text pieces and then ends.
function eventStream(pieces) {
  const encoder = new TextEncoder();
  return new Response(
    new ReadableStream({
      start(controller) {
        for (const piece of pieces) controller.enqueue(encoder.encode(piece));
        controller.close();
      },
    }),
    { status: 200, headers: { 'Content-Type': 'text/event-stream' } },
  );
}

describe('token', () => {
  test('is taken from the fragment, which leaves the address bar', () => {
    history.replaceState(null, '', '/#token=ab12');
    expect(takeToken()).toBe('ab12');
    expect(location.hash).toBe('');
    expect(location.href.includes('ab12')).toBe(false);
    expect(takeToken()).toBe('ab12');
  });
});

describe('calls', () => {
  test('post the method and its arguments with the token', async () => {
    const fetchImpl = vi.fn(async () => json(200, { result: { available: true } }));
    const bridge = createBridge({ token: 'tok', fetchImpl });
    await expect(bridge.call('CheckPort', 9090)).resolves.toEqual({ available: true });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('/bridge/call');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Brisel-Token']).toBe('tok');
    expect(JSON.parse(init.body)).toEqual({ method: 'CheckPort', args: [9090] });
  });

  test.each([
    ['a null result', json(200, { result: null }), null],
    ['a missing result', json(200, {}), null],
  ])('%s resolves to null', async (_, response, value) => {
    const bridge = createBridge({ token: 't', fetchImpl: async () => response });
    await expect(bridge.call('StopService')).resolves.toBe(value);
  });

  test.each([
    ['the host error text', json(200, { error: '没有启用的提供商，请先配置' }), '没有启用的提供商，请先配置'],
    ['an unknown method', json(404, { error: 'unknown method' }), 'unknown method'],
    ['a refused token', new Response('', { status: 403 }), 'HTTP 403'],
  ])('%s rejects with its text', async (_, response, text) => {
    const bridge = createBridge({ token: 't', fetchImpl: async () => response });
    await expect(bridge.call('StartService')).rejects.toThrow(text);
  });
});

describe('events', () => {
  test('the parser joins events across chunk boundaries and line-end styles', () => {
    const seen = [];
    const feed = createEventParser((name, data) => seen.push([name, data]));
    for (const piece of ['event: acc', 'ess_log\r\ndata: {"a":', '1}\r\n\r\n: ping\n\n', 'event: log\ndata: {}\n', '\n']) {
      feed(piece);
    }
    expect(seen).toEqual([
      ['access_log', '{"a":1}'],
      ['log', '{}'],
    ]);
  });

  test('subscribe delivers its event only, reconnects after the stream ends, and stops when asked', async () => {
    vi.useFakeTimers();
    const fetchImpl = vi
      .fn()
      .mockResolvedValueOnce(eventStream(['event: log\ndata: {"message":"x"}\n\n', 'event: access_log\ndata: {"path":"/a"}\n\n']))
      .mockResolvedValueOnce(eventStream(['event: access_log\ndata: {"path":"/b"}\n\n']))
      .mockImplementation(() => new Promise(() => {}));
    const bridge = createBridge({ token: 'tok', fetchImpl, log: { warn: () => {} } });
    const received = [];
    const unsubscribe = bridge.subscribe('access_log', (record) => received.push(record.path));

    await vi.advanceTimersByTimeAsync(0);
    expect(received).toEqual(['/a']);
    expect(fetchImpl.mock.calls[0][1].headers['X-Brisel-Token']).toBe('tok');
    await vi.advanceTimersByTimeAsync(1000);
    expect(received).toEqual(['/a', '/b']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetchImpl).toHaveBeenCalledTimes(3);

    unsubscribe();
    expect(fetchImpl.mock.calls[2][1].signal.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchImpl).toHaveBeenCalledTimes(3);
  });
});
