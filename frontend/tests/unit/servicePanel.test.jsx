import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from '../../src/App.jsx';
import { RUNNING, STOPPED, fakeHost, provider } from './fakeHost.js';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  window.alert = vi.fn();
});
afterEach(() => {
  expect(window.alert).not.toHaveBeenCalled();
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Lets time pass and applies the answers, renders and effects it brings.
const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

async function startPage(host) {
  render(<App host={host} />);
  await advance(0);
  return screen.getByRole('spinbutton', { name: '端口' });
}

const startButton = () => screen.getByRole('button', { name: /启动|停止/ });

describe('start-up', () => {
  test('an empty configuration shows no providers, port 8080 checked once, start disabled', async () => {
    const host = fakeHost();
    const field = await startPage(host);
    expect(screen.getByText('暂无配置，点击右上角"添加"按钮创建')).toBeTruthy();
    expect(field.value).toBe('8080');
    expect(host.checkPort.mock.calls).toEqual([[8080]]);
    expect(host.getServiceStatus).toHaveBeenCalledTimes(2);
    expect(startButton().disabled).toBe(true);
    expect(screen.getByRole('img', { name: '端口可用' })).toBeTruthy();

    await advance(29_999);
    expect(host.getServiceStatus).toHaveBeenCalledTimes(2);
    await advance(1);
    expect(host.getServiceStatus).toHaveBeenCalledTimes(4);
  });

  test('a running service skips the port check and shows its addresses', async () => {
    const host = fakeHost({ config: { providers: [provider()], server_port: 9000 }, status: RUNNING });
    const field = await startPage(host);
    expect(host.checkPort).not.toHaveBeenCalled();
    expect(field.value).toBe('9000');
    expect(field.disabled).toBe(true);
    expect(screen.getByText('● 运行中')).toBeTruthy();
    expect(screen.getByText('http://localhost:8080')).toBeTruthy();
    expect(screen.getByRole('img', { name: '局域网不可访问' })).toBeTruthy();
    expect(startButton().textContent).toBe('停止');
    expect(host.subscribe).toHaveBeenCalledWith('access_log', expect.any(Function));
  });

  test('a status without a LAN address shows the local line only', async () => {
    const { lan_url: _, ...localOnly } = RUNNING;
    await startPage(fakeHost({ status: localOnly }));
    expect(screen.getByRole('img', { name: '本机可访问' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '复制局域网地址' })).toBeNull();
  });
});

describe('port edit', () => {
  test('typing 9090 quickly leads to one check, of 9090', async () => {
    const host = fakeHost();
    const field = await startPage(host);
    host.checkPort.mockClear();
    for (const text of ['9', '90', '909', '9090']) {
      fireEvent.input(field, { target: { value: text } });
      await advance(499);
    }
    expect(host.checkPort).not.toHaveBeenCalled();
    await advance(1);
    expect(host.checkPort.mock.calls).toEqual([[9090]]);
  });

  test.each(['', '0', '70000', '65536', '80a', '-1'])(
    'the out-of-range text %j stays as typed, says the range and is neither checked nor saved',
    async (text) => {
      const host = fakeHost();
      const field = await startPage(host);
      host.checkPort.mockClear();
      fireEvent.input(field, { target: { value: text } });
      await advance(1_000);
      expect(field.value).toBe(text);
      expect(field.className).toContain('input-error');
      expect(screen.getByText('端口范围必须在 1-65535 之间').getAttribute('role')).toBe('alert');
      expect(screen.queryByRole('img', { name: /端口/ })).toBeNull();
      fireEvent.blur(field);
      await advance(0);
      expect(host.checkPort).not.toHaveBeenCalled();
      expect(host.savePort).not.toHaveBeenCalled();
      expect(screen.queryByRole('dialog')).toBeNull();
    },
  );

  test('a check that answers after the text became invalid does not colour it', async () => {
    let answer;
    const host = fakeHost();
    const field = await startPage(host);
    host.checkPort.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    fireEvent.input(field, { target: { value: '9090' } });
    await advance(500);
    fireEvent.input(field, { target: { value: '90900' } });
    answer({ available: true });
    await advance(0);
    expect(screen.getByText('端口范围必须在 1-65535 之间').getAttribute('role')).toBe('alert');
    expect(screen.queryByRole('img', { name: '端口可用' })).toBeNull();
  });

  test('a taken port is told in the page dialog when leaving the field', async () => {
    const host = fakeHost({ checkPort: vi.fn(async () => ({ available: false })) });
    const field = await startPage(host);
    fireEvent.blur(field);
    await advance(0);
    expect(screen.getByRole('dialog', { name: '提示' }).textContent).toContain('端口已被占用，请更换');
    expect(host.savePort).not.toHaveBeenCalled();
  });

  test('a failed check counts as taken', async () => {
    const host = fakeHost({ checkPort: vi.fn(async () => { throw new Error('gone'); }) });
    await startPage(host);
    expect(screen.getByRole('img', { name: '端口被占用' })).toBeTruthy();
  });

  test('leaving the field saves the port without waiting for its check', async () => {
    const host = fakeHost();
    const field = await startPage(host);
    fireEvent.input(field, { target: { value: '9191' } });
    fireEvent.blur(field);
    await advance(0);
    expect(host.savePort.mock.calls).toEqual([[9191]]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('a failed save shows the host text', async () => {
    const host = fakeHost({ savePort: vi.fn(async () => { throw new Error('磁盘已满'); }) });
    const field = await startPage(host);
    fireEvent.blur(field);
    await advance(0);
    expect(screen.getByRole('dialog', { name: '提示' }).textContent).toContain('保存端口失败: 磁盘已满');
  });
});

describe('start and stop', () => {
  test('a failed start shows its text in the dialog and refreshes the status', async () => {
    const host = fakeHost({
      config: { providers: [provider()], server_port: 8080 },
      startService: vi.fn(async () => { throw new Error('创建主模型失败: API key not configured'); }),
    });
    await startPage(host);
    const before = host.getServiceStatus.mock.calls.length;
    fireEvent.click(startButton());
    await advance(0);
    const dialog = screen.getByRole('dialog', { name: '启动失败' });
    expect(dialog.textContent).toContain('创建主模型失败: API key not configured');
    expect(host.getServiceStatus).toHaveBeenCalledTimes(before + 1);
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the button shows the action under way and admits one press at a time', async () => {
    let finish;
    const host = fakeHost({
      config: { providers: [provider()], server_port: 8080 },
      startService: vi.fn(() => new Promise((resolve) => (finish = resolve))),
    });
    await startPage(host);
    fireEvent.click(startButton());
    await advance(0);
    expect(startButton().textContent).toBe('启动中');
    expect(startButton().disabled).toBe(true);
    fireEvent.click(startButton());
    expect(host.startService).toHaveBeenCalledTimes(1);

    host.getServiceStatus.mockResolvedValue(RUNNING);
    finish(null);
    await advance(0);
    expect(startButton().textContent).toBe('停止');
    expect(startButton().disabled).toBe(false);
  });

  test('two presses before the page redraws start the service once', async () => {
    const host = fakeHost({ config: { providers: [provider()], server_port: 8080 } });
    await startPage(host);
    const button = startButton();
    button.click();
    button.click();
    await advance(0);
    expect(host.startService).toHaveBeenCalledTimes(1);
  });

  test('with every provider disabled stop stays possible', async () => {
    const host = fakeHost({
      config: { providers: [provider({ enabled: false })], server_port: 8080 },
      status: RUNNING,
    });
    await startPage(host);
    expect(startButton().textContent).toBe('停止');
    expect(startButton().disabled).toBe(false);
    host.getServiceStatus.mockResolvedValue(STOPPED);
    fireEvent.click(startButton());
    await advance(0);
    expect(host.stopService).toHaveBeenCalledTimes(1);
    expect(startButton().textContent).toBe('启动');
    expect(startButton().disabled).toBe(true);
  });

  test('a start answered by an unreachable status asks again after 1 s', async () => {
    const host = fakeHost({ config: { providers: [provider()], server_port: 8080 } });
    await startPage(host);
    host.getServiceStatus.mockResolvedValue({ ...RUNNING, local_accessible: false });
    fireEvent.click(startButton());
    await advance(0);
    expect(screen.getByRole('img', { name: '本机不可访问' })).toBeTruthy();
    host.getServiceStatus.mockResolvedValue(RUNNING);
    const before = host.getServiceStatus.mock.calls.length;
    await advance(999);
    expect(host.getServiceStatus).toHaveBeenCalledTimes(before);
    await advance(1);
    expect(host.getServiceStatus.mock.calls.length).toBeGreaterThan(before);
    expect(screen.getByRole('img', { name: '本机可访问' })).toBeTruthy();
  });

  test('the running card names what it runs and says when changes wait for a restart', async () => {
    const host = fakeHost({
      config: {
        providers: [provider({ id: 'a', name: 'Alpha', model: 'm-1', ocr_model: 'ocr-1', default: true })],
        server_port: 8080,
      },
      status: RUNNING,
    });
    await startPage(host);
    const info = screen.getByTestId('running-info');
    expect(info.textContent).toBe('正在使用: Alpha · 模型: m-1 · OCR 模型: ocr-1');
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    await advance(0);
    expect(screen.getByTestId('running-info').textContent).toContain('修改将在重启服务后生效');
  });

  test('a stop refreshes the status, a failed stop does not', async () => {
    const host = fakeHost({ config: { providers: [provider()], server_port: 8080 }, status: RUNNING });
    await startPage(host);
    host.stopService.mockRejectedValueOnce(new Error('timeout'));
    const before = host.getServiceStatus.mock.calls.length;
    fireEvent.click(startButton());
    await advance(0);
    expect(host.getServiceStatus).toHaveBeenCalledTimes(before);
    expect(startButton().textContent).toBe('停止');

    host.getServiceStatus.mockResolvedValue(STOPPED);
    fireEvent.click(startButton());
    await advance(0);
    expect(screen.getByText('● 已停止')).toBeTruthy();
  });
});
