import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from '../../src/App.jsx';
import {
  curlHeader,
  generateAccessKey,
  openToLan,
  parseOrigins,
} from '../../src/logic/access.js';
import { RUNNING, SETTINGS, fakeHost } from './fakeHost.js';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
const LAN_WARNING = /局域网内任何设备和任何网页都能使用你的模型额度/;

async function startPage(host) {
  render(<App host={host} />);
  await advance(0);
}

const lastSaved = (host) => host.saveSettings.mock.calls.at(-1)[0];

describe('access key and the other settings, as logic', () => {
  test('a key is 32 random bytes in base64url without padding', () => {
    const source = { getRandomValues: vi.fn((bytes) => bytes.fill(0xfb)) };
    const key = generateAccessKey(source);
    expect(source.getRandomValues.mock.calls[0][0]).toHaveLength(32);
    expect(key).toBe('-_v7'.repeat(10) + '-_s');
    expect(generateAccessKey()).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(generateAccessKey()).not.toBe(generateAccessKey());
  });

  test('curl header, origin list and LAN exposure', () => {
    expect(curlHeader('abc')).toBe('-H "Authorization: Bearer abc"');
    expect(parseOrigins(' http://a:1\n\nhttps://b , http://c ')).toEqual([
      'http://a:1',
      'https://b',
      'http://c',
    ]);
    expect(openToLan(SETTINGS)).toBe(true);
    expect(openToLan({ ...SETTINGS, listen: 'local' })).toBe(false);
    expect(openToLan({ ...SETTINGS, api_key_required: true })).toBe(false);
  });
});

describe('the access-control section', () => {
  test('warns while the LAN may use the service without a key, until local is chosen', async () => {
    const host = fakeHost();
    await startPage(host);
    expect(screen.getByText(LAN_WARNING)).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: '仅本机（127.0.0.1）' }));
    await advance(0);
    expect(lastSaved(host)).toEqual({ ...SETTINGS, listen: 'local' });
    expect(screen.queryByText(LAN_WARNING)).toBeNull();
  });

  test('requiring a key makes one, shows it with its curl header, and regenerates it', async () => {
    const host = fakeHost();
    await startPage(host);
    fireEvent.click(screen.getByRole('checkbox', { name: '要求访问密钥' }));
    await advance(0);
    const first = lastSaved(host);
    expect(first.api_key_required).toBe(true);
    expect(first.access_key).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(screen.getByTestId('access-key').textContent).toBe(first.access_key);
    expect(screen.getByText(curlHeader(first.access_key))).toBeTruthy();
    expect(screen.getByRole('button', { name: '复制密钥' })).toBeTruthy();
    expect(screen.queryByText(LAN_WARNING)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '重新生成' }));
    await advance(0);
    const second = lastSaved(host);
    expect(second.access_key).not.toBe(first.access_key);
    expect(screen.getByTestId('access-key').textContent).toBe(second.access_key);
    const logged = JSON.stringify([console.log.mock.calls, console.error.mock.calls]);
    expect(logged).not.toContain(first.access_key);
  });

  test('origins are saved as a list; a refusal is shown and taken back', async () => {
    const host = fakeHost({
      settings: { ...SETTINGS, allowed_origins: ['http://localhost:5173'] },
    });
    host.saveSettings.mockRejectedValueOnce(new Error('允许的来源无效: http://a/b'));
    await startPage(host);
    const field = screen.getByRole('textbox', { name: /允许的网页来源/ });
    expect(field.value).toBe('http://localhost:5173');

    fireEvent.blur(field, { target: { value: 'http://localhost:5173\nhttp://a/b' } });
    await advance(0);
    expect(screen.getByRole('dialog', { name: '提示' }).textContent).toContain(
      '保存设置失败: 允许的来源无效: http://a/b',
    );
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(screen.getByRole('textbox', { name: /允许的网页来源/ }).value).toBe(
      'http://localhost:5173',
    );

    fireEvent.blur(screen.getByRole('textbox', { name: /允许的网页来源/ }), {
      target: { value: 'http://localhost:5173\nhttps://exam.example' },
    });
    await advance(0);
    expect(lastSaved(host).allowed_origins).toEqual([
      'http://localhost:5173',
      'https://exam.example',
    ]);
  });

  test('the restart hint shows while the service runs', async () => {
    await startPage(fakeHost({ status: RUNNING }));
    expect(screen.getByText('重启服务后生效')).toBeTruthy();
    cleanup();
    await startPage(fakeHost());
    expect(screen.queryByText('重启服务后生效')).toBeNull();
  });

  test('private image hosts and the fallback switch are stored with the rest', async () => {
    const host = fakeHost();
    await startPage(host);
    fireEvent.click(screen.getByRole('checkbox', { name: '允许下载本机和内网地址的图片' }));
    await advance(0);
    expect(lastSaved(host)).toEqual({ ...SETTINGS, allow_private_image_hosts: false });
    fireEvent.click(
      screen.getByRole('checkbox', { name: '提供商失败时依次改用下一个已启用的提供商' }),
    );
    await advance(0);
    expect(lastSaved(host)).toEqual({
      ...SETTINGS,
      allow_private_image_hosts: false,
      fallback_enabled: true,
    });
  });
});
