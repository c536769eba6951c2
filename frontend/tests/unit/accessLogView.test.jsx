import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { AccessLogView } from '../../src/components/AccessLogView.jsx';

afterEach(cleanup);

// A subscribe function that hands the test the delivery callback.
function eventSource() {
  const source = { deliver: null, unsubscribe: vi.fn() };
  source.subscribe = vi.fn((name, fn) => {
    source.deliver = (record) => act(() => fn(record));
    return source.unsubscribe;
  });
  return source;
}

const record = (n, fields = {}) => ({
  time: '10:00:00',
  method: 'GET',
  path: `/health?n=${n}`,
  status: 200,
  duration: '0.4ms',
  client_ip: '127.0.0.1',
  ...fields,
});

// happy-dom does no layout: the box reports the scroll geometry the test gives it and clamps
// its scroll position as a browser does.
function geometry(box, { scrollHeight, clientHeight }) {
  let top = Math.min(box.scrollTop, scrollHeight - clientHeight);
  Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => scrollHeight });
  Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => clientHeight });
  Object.defineProperty(box, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (value) => {
      top = Math.max(0, Math.min(value, scrollHeight - clientHeight));
    },
  });
}

const box = () => screen.getByTestId('access-log-box');
const toggle = () => screen.getByRole('checkbox', { name: '自动滚动' });

describe('access log view', () => {
  test('subscribes while shown, lists records in arrival order and unsubscribes when it goes', async () => {
    const source = eventSource();
    const view = render(<AccessLogView subscribe={source.subscribe} />);
    expect(source.subscribe).toHaveBeenCalledWith('access_log', expect.any(Function));
    expect(screen.getByText('等待请求...')).toBeTruthy();

    await source.deliver(record(1));
    await source.deliver(record(2, { method: 'OPTIONS', status: 204 }));
    const lines = box().querySelectorAll('li');
    expect([...lines].map((li) => li.textContent)).toEqual([
      '[10:00:00]GET2000.4ms/health?n=1127.0.0.1',
      '[10:00:00]OPTIONS2040.4ms/health?n=2127.0.0.1',
    ]);
    expect(screen.getByTitle('/health?n=2')).toBeTruthy();

    view.unmount();
    expect(source.unsubscribe).toHaveBeenCalledTimes(1);
  });

  test('clear empties the list and the next record starts a new one', async () => {
    const source = eventSource();
    render(<AccessLogView subscribe={source.subscribe} />);
    await source.deliver(record(1));
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    expect(screen.getByText('等待请求...')).toBeTruthy();
    await source.deliver(record(2));
    expect(box().querySelectorAll('li')).toHaveLength(1);
  });

  test('keeps the last 200 records', async () => {
    const source = eventSource();
    render(<AccessLogView subscribe={source.subscribe} />);
    for (let n = 1; n <= 201; n += 1) await source.deliver(record(n));
    const lines = box().querySelectorAll('li');
    expect(lines).toHaveLength(200);
    expect(lines[0].textContent).toContain('/health?n=2');
    expect(lines[199].textContent).toContain('/health?n=201');
  });

  test('scrolling away from the end turns auto-scroll off, back to the end turns it on', async () => {
    const source = eventSource();
    render(<AccessLogView subscribe={source.subscribe} />);
    geometry(box(), { scrollHeight: 600, clientHeight: 192 });
    await source.deliver(record(1));
    expect(box().scrollTop).toBe(600 - 192);

    box().scrollTop = 398;
    fireEvent.scroll(box());
    expect(toggle().checked).toBe(false);
    geometry(box(), { scrollHeight: 620, clientHeight: 192 });
    await source.deliver(record(2));
    expect(box().scrollTop).toBe(398);

    box().scrollTop = 419;
    fireEvent.scroll(box());
    expect(toggle().checked).toBe(true);
  });

  test('switching the toggle on jumps to the newest row', async () => {
    const source = eventSource();
    render(<AccessLogView subscribe={source.subscribe} />);
    geometry(box(), { scrollHeight: 600, clientHeight: 192 });
    fireEvent.click(toggle());
    await source.deliver(record(1));
    box().scrollTop = 0;
    fireEvent.click(toggle());
    expect(toggle().checked).toBe(true);
    expect(box().scrollTop).toBe(408);
  });

  test('failures show red, their text on hover or opened under the line; the filter narrows the list', async () => {
    const source = eventSource();
    render(<AccessLogView subscribe={source.subscribe} />);
    await source.deliver(record(1, { path: '/api/llm/content_review', error: 'AI 调用失败: 断开' }));
    await source.deliver(record(2, { path: '/api/llm/rewrite', status: 400, error: '{"error":"参数错误"}' }));
    await source.deliver(record(3, { path: '/ping' }));
    const [stream, refused, ok] = box().querySelectorAll('li');

    const streamStatus = [...stream.querySelectorAll('span')].find((s) => s.textContent === '200');
    expect(streamStatus.className).toContain('text-error');
    expect(streamStatus.title).toBe('流式回复以错误结束: AI 调用失败: 断开');
    expect(ok.querySelector('button')).toBeNull();

    fireEvent.click(refused.querySelector('button[aria-label="显示错误内容"]'));
    expect(refused.querySelector('pre').textContent).toBe('{"error":"参数错误"}');

    const filter = screen.getByRole('searchbox', { name: '筛选访问日志' });
    fireEvent.input(filter, { target: { value: 'LLM' } });
    expect([...box().querySelectorAll('li')].map((li) => li.dataset.failed)).toEqual(['true', 'true']);
    fireEvent.input(filter, { target: { value: 'nothing' } });
    expect(screen.getByText('没有匹配的请求')).toBeTruthy();
  });
});
