import { describe, expect, test } from 'vitest';
import {
  MAX_ENTRIES,
  isAtEnd,
  isFailed,
  matchesFilter,
  methodTone,
  statusTone,
  withEntry,
} from '../../src/logic/accessLog.js';
import { MAX_EVENTS, levelTone, opensPane, withEvent } from '../../src/logic/events.js';
import { changedSince, snapshotOf } from '../../src/logic/running.js';
import { configuredPort, parsePort } from '../../src/logic/port.js';
import {
  chosenProvider,
  headerRows,
  headersOf,
  isSecretHeader,
  newWorkingCopy,
  replyPreview,
  withDefault,
  withSaved,
  withType,
  withoutProvider,
} from '../../src/logic/providers.js';
import { PROVIDER_TYPES } from '../fixtures/providerTypes.js';

const url = (id) => PROVIDER_TYPES.find((t) => t.id === id).default_url;

describe('port field', () => {
  test.each([
    ['8080', 8080],
    ['1', 1],
    ['65535', 65535],
    [' 8081 ', 8081],
    ['9.7', null],
    ['1e3', null],
    ['80a', null],
    ['70000', null],
    ['0', null],
    ['65536', null],
    ['-1', null],
    ['', null],
    ['abc', null],
  ])('%j reads as %j', (text, port) => {
    expect(parsePort(text)).toBe(port);
  });

  test.each([
    [{ providers: null, server_port: 9000 }, 9000],
    [{ server_port: 0 }, 8080],
    [{}, 8080],
    [null, 8080],
  ])('configuration %j gives port %d', (config, port) => {
    expect(configuredPort(config)).toBe(port);
  });
});

describe('provider list', () => {
  const a = { ...newWorkingCopy(), id: 'a', name: 'A', default: true };
  const b = { ...newWorkingCopy(), id: 'b', name: 'B' };

  test('an edited provider keeps its place, a new one goes to the end with a 13-digit id', () => {
    const edited = withSaved([a, b], { ...a, name: 'A2' });
    expect(edited.map((p) => p.name)).toEqual(['A2', 'B']);

    const now = Date.UTC(2026, 2, 27, 11, 47);
    const added = withSaved([a, b], newWorkingCopy(), now);
    expect(added).toHaveLength(3);
    expect(added[2].id).toMatch(/^\d{13}$/);
    expect(added[2].id).toBe(String(now));
    expect(added[2]).toMatchObject({ type: 'ollama', enabled: true, default: false, thinking_mode: 'disabled' });
  });

  test('delete removes every entry of the id', () => {
    expect(withoutProvider([a, b, { ...a, name: 'dup' }], 'a')).toEqual([b]);
  });

  test('make default leaves exactly the chosen provider as default, on copies', () => {
    const list = [a, b];
    const next = withDefault(list, 'b');
    expect(next.map((p) => p.default)).toEqual([false, true]);
    expect(list[0].default).toBe(true);
  });
});

describe('base URL on a type change', () => {
  test.each([
    ['empty URL takes the new default', { type: 'ollama', base_url: '' }, 'openai', url('openai')],
    ['the old default gives way to the new one', { type: 'openai', base_url: url('openai') }, 'qwen', url('qwen')],
    ['a typed URL is never replaced', { type: 'ollama', base_url: 'http://x/v1' }, 'kimi', 'http://x/v1'],
    ['a URL that is another type\'s default counts as typed', { type: 'qwen', base_url: url('openai') }, 'kimi', url('openai')],
    ['a type without default clears the old default', { type: 'openai', base_url: url('openai') }, 'ark', ''],
    ['leaving ark for a type with a default', { type: 'ark', base_url: '' }, 'zhipu', url('zhipu')],
    ['an unknown type leaves it empty', { type: 'ollama', base_url: '' }, 'other', ''],
  ])('%s', (_, copy, type, expected) => {
    const next = withType({ ...newWorkingCopy(), ...copy, api_key: 'k', thinking_mode: 'enabled' }, type, PROVIDER_TYPES);
    expect(next).toMatchObject({ type, base_url: expected, api_key: 'k', thinking_mode: 'enabled' });
  });
});

describe('provider helpers', () => {
  test.each([
    ['the first enabled default', [{ id: 'a', enabled: true }, { id: 'b', enabled: true, default: true }], 'b'],
    ['a disabled default is passed over', [{ id: 'a', enabled: false, default: true }, { id: 'b', enabled: true }], 'b'],
    ['else the first enabled', [{ id: 'a', enabled: false }, { id: 'b', enabled: true }, { id: 'c', enabled: true }], 'b'],
    ['none enabled', [{ id: 'a', enabled: false }], null],
  ])('the started provider: %s', (_, list, id) => {
    expect(chosenProvider(list)?.id ?? null).toBe(id);
  });

  test.each([
    ['no headers', undefined, [], {}],
    ['rows keep their order', { A: '1', b: '2' }, [{ name: 'A', value: '1' }, { name: 'b', value: '2' }], { A: '1', b: '2' }],
  ])('header rows of %s', (_, headers, rows, back) => {
    expect(headerRows(headers)).toEqual(rows);
    expect(headersOf(rows)).toEqual(back);
  });

  test.each([
    ['api-key', true],
    ['X-Auth-Token', true],
    ['Authorization', true],
    ['x-client-secret', true],
    ['X-Route', false],
    ['HTTP-Referer', false],
  ])('header %s is masked: %s', (name, secret) => {
    expect(isSecretHeader(name)).toBe(secret);
  });

  test('blank names are dropped, names are trimmed, a later row wins', () => {
    const rows = [
      { name: ' X-A ', value: '1' },
      { name: '', value: 'orphan' },
      { name: 'X-A', value: '2' },
    ];
    expect(headersOf(rows)).toEqual({ 'X-A': '2' });
  });

  test.each([
    ['short', 'Hello', 'Hello'],
    ['exactly 200', 'a'.repeat(200), 'a'.repeat(200)],
    ['cut after 200 characters, not bytes', '题'.repeat(201), `${'题'.repeat(200)}…`],
    ['nothing', undefined, ''],
  ])('a %s reply preview', (_, text, shown) => {
    expect(replyPreview(text)).toBe(shown);
  });
});

describe('running snapshot', () => {
  const list = [{ id: 'a', enabled: true, model: 'm' }];
  test.each([
    ['nothing changed', list, 8080, false],
    ['another port', list, 9090, true],
    ['a provider edited', [{ ...list[0], model: 'm2' }], 8080, true],
    ['saved unchanged, with the editor\'s defaults', [{ ...list[0], headers: {}, retries: 0 }], 8080, false],
    ['a header added', [{ ...list[0], headers: { 'X-A': '1' } }], 8080, true],
  ])('%s', (_, providers, port, changed) => {
    const snapshot = snapshotOf(list, 8080);
    expect(snapshot.provider).toBe(list[0]);
    expect(changedSince(snapshot, providers, port)).toBe(changed);
  });

  test('no snapshot, no change shown', () => {
    expect(changedSince(null, list, 1)).toBe(false);
  });
});

describe('service events', () => {
  test('newest first, the last 100', () => {
    let events = [];
    for (let n = 1; n <= MAX_EVENTS + 1; n += 1) events = withEvent(events, n);
    expect(events).toHaveLength(100);
    expect(events[0]).toBe(101);
    expect(events.at(-1)).toBe(2);
  });

  test.each([
    ['error', true, 'text-error'],
    ['warn', false, 'text-warning'],
    ['info', false, 'text-info'],
    ['debug', false, 'text-base-content/50'],
  ])('a %s event opens the pane: %s, tone %s', (level, opens, tone) => {
    expect(opensPane({ level })).toBe(opens);
    expect(levelTone(level)).toBe(tone);
  });
});

describe('access log', () => {
  test.each([
    ['an empty filter', { path: '/health', status: 200 }, '  ', true],
    ['a path part, any case', { path: '/api/LLM/ocr', status: 200 }, 'llm/ocr', true],
    ['a status', { path: '/x', status: 502 }, '502', true],
    ['a status class', { path: '/x', status: 404 }, '4', true],
    ['no match', { path: '/ping', status: 200 }, 'ocr', false],
  ])('filter: %s', (_, record, filter, shown) => {
    expect(matchesFilter(record, filter)).toBe(shown);
  });

  test.each([
    ['a success', { status: 200 }, false],
    ['an error reply', { status: 500, error: '{"error":"x"}' }, true],
    ['an error status without body', { status: 404 }, true],
    ['a stream that ended with an error event', { status: 200, error: 'AI 调用失败' }, true],
  ])('%s failed: %s', (_, record, failed) => {
    expect(isFailed(record)).toBe(failed);
  });

  test('the 201st record pushes out the first', () => {
    let entries = [];
    for (let n = 1; n <= MAX_ENTRIES + 1; n += 1) entries = withEntry(entries, n);
    expect(entries).toHaveLength(200);
    expect(entries[0]).toBe(2);
    expect(entries.at(-1)).toBe(201);
  });

  test.each([
    [{ scrollHeight: 500, scrollTop: 308, clientHeight: 192 }, true],
    [{ scrollHeight: 500, scrollTop: 298.5, clientHeight: 192 }, true],
    [{ scrollHeight: 500, scrollTop: 298, clientHeight: 192 }, false],
    [{ scrollHeight: 100, scrollTop: 0, clientHeight: 192 }, true],
  ])('box %j is at its end: %s', (box, atEnd) => {
    expect(isAtEnd(box)).toBe(atEnd);
  });

  test.each([
    ['GET', 'text-blue-500'],
    ['POST', 'text-green-500'],
    ['PUT', 'text-yellow-500'],
    ['DELETE', 'text-red-500'],
    ['OPTIONS', 'text-base-content/50'],
    ['PATCH', 'text-base-content/50'],
  ])('method %s is %s', (method, tone) => {
    expect(methodTone(method)).toBe(tone);
  });

  test.each([
    [101, 'text-base-content/50'],
    [200, 'text-success'],
    [299, 'text-success'],
    [304, 'text-warning'],
    [400, 'text-error'],
    [503, 'text-error'],
  ])('status %d is %s', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });
});
