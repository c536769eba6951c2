import { describe, expect, test } from 'vitest';
import { MAX_ENTRIES, isAtEnd, methodTone, statusTone, withEntry } from '../../src/logic/accessLog.js';
import { configuredPort, parsePort } from '../../src/logic/port.js';
import {
  newWorkingCopy,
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
    ['9.7', 9],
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

describe('base URL fill on a type change', () => {
  test.each([
    ['empty URL takes the new default', { type: 'ollama', base_url: '' }, 'openai', url('openai')],
    ['a filled URL stays on the next change', { type: 'openai', base_url: url('openai') }, 'qwen', url('openai')],
    ['a typed URL is never replaced', { type: 'ollama', base_url: 'http://x/v1' }, 'kimi', 'http://x/v1'],
    ['a type without default leaves it empty', { type: 'ollama', base_url: '' }, 'ark', ''],
    ['an unknown type leaves it empty', { type: 'ollama', base_url: '' }, 'other', ''],
  ])('%s', (_, copy, type, expected) => {
    const next = withType({ ...newWorkingCopy(), ...copy, api_key: 'k', thinking_mode: 'enabled' }, type, PROVIDER_TYPES);
    expect(next).toMatchObject({ type, base_url: expected, api_key: 'k', thinking_mode: 'enabled' });
  });
});

describe('access log', () => {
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
