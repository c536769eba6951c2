import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from '../../src/App.jsx';
import { RUNNING, SETTINGS, STOPPED, fakeHost, provider } from './fakeHost.js';

const SUBJECTS = [
  { code: 'shuxue', name: '数学' },
  { code: 'huaxue', name: '化学' },
];
const OCR_TYPES = [
  { code: '', name: '默认', description: '' },
  { code: 'latex', name: 'LaTeX', description: '' },
];

// The service as the console meets it: the catalogue, and for POSTs what `post` answers.
function fakeService(post) {
  return vi.fn(async (url, init = {}) => {
    const path = new URL(url).pathname;
    if (path === '/api/llm/discipline_list') return Response.json(SUBJECTS);
    if (path === '/api/llm/ocr_type_list') return Response.json(OCR_TYPES);
    if (path === '/api/llm/topic_type_list') return Response.json(['问答', '计算题']);
    return post(url, init);
  });
}

// A stream whose events are handed in by the test; close() ends it.
function controlledStream() {
  let controller;
  const body = new ReadableStream({ start: (c) => (controller = c) });
  const encoder = new TextEncoder();
  return {
    response: new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }),
    send: (data) => controller.enqueue(encoder.encode(`data: ${data}\n\n`)),
  };
}

// The renderer is loaded on first use; loaded here once, answers render as soon as they arrive.
beforeAll(() => import('../../src/logic/console/markdown.js'));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

async function openConsole(host) {
  render(<App host={host} />);
  await settle();
  fireEvent.click(screen.getByRole('tab', { name: '试运行' }));
  await settle();
  return screen.getByTestId('console');
}

const runningHost = (settings = SETTINGS) =>
  fakeHost({ config: { providers: [provider({ default: true })], server_port: 8080 }, status: RUNNING, settings });

describe('the console', () => {
  test('while the service is stopped it says so and starts it on request', async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const host = fakeHost({ config: { providers: [provider({ default: true })], server_port: 8080 }, status: STOPPED });
    const console = await openConsole(host);
    expect(within(console).getByText('服务未运行')).toBeTruthy();
    fireEvent.click(within(console).getByRole('button', { name: '启动服务' }));
    await settle();
    expect(host.startService).toHaveBeenCalledTimes(1);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  test('the tabs switch views and keep the service view mounted', async () => {
    vi.stubGlobal('fetch', fakeService(() => Response.json({})));
    await openConsole(runningHost());
    expect(screen.getByRole('tab', { name: '试运行' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.queryByRole('heading', { name: 'LLM 提供商配置' })).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: '服务' }));
    expect(screen.getByRole('heading', { name: 'LLM 提供商配置' })).toBeTruthy();
  });

  test('subjects show by name and go by code; each operation shows exactly its fields', async () => {
    vi.stubGlobal('fetch', fakeService(() => Response.json({})));
    const console = await openConsole(runningHost());
    const subject = within(console).getByLabelText('学科');
    await vi.waitFor(() => expect(subject.options).toHaveLength(3));
    expect([...subject.options].map((o) => [o.value, o.text])).toEqual([['', '请选择'], ['shuxue', '数学'], ['huaxue', '化学']]);

    fireEvent.change(within(console).getByLabelText('操作'), { target: { value: 'ocr' } });
    expect(within(console).queryByLabelText('学科')).toBeNull();
    const style = within(console).getByLabelText('输出样式');
    expect([...style.options].map((o) => o.value)).toEqual(['', 'latex']);
    expect(within(console).queryByRole('checkbox', { name: '流式返回' })).toBeNull();
  });

  test('a streamed solve shows reasoning, then the answer, and 停止 aborts the call', async () => {
    const stream = controlledStream();
    let request;
    vi.stubGlobal('fetch', fakeService((url, init) => {
      request = { url, init };
      return stream.response;
    }));
    const console = await openConsole(runningHost({ ...SETTINGS, api_key_required: true, access_key: 'k-42' }));
    fireEvent.change(within(console).getByLabelText('学科'), { target: { value: 'shuxue' } });
    fireEvent.input(within(console).getByLabelText('题干'), { target: { value: '1/2+1/3=?' } });
    fireEvent.click(within(console).getByRole('button', { name: '运行' }));
    await vi.waitFor(() => expect(request).toBeDefined());
    expect(request.url).toBe('http://127.0.0.1:8080/api/llm/run/topic_answer/stream');
    expect(request.init.headers.Authorization).toBe('Bearer k-42');
    expect(JSON.parse(request.init.body)).toEqual({ discipline: 'shuxue', topic: '1/2+1/3=?' });

    stream.send('{"type":"reasoning","text":"通分"}');
    stream.send('{"type":"content","text":"$\\\\frac{5}{6}$"}');
    await vi.waitFor(() => expect(within(console).getByTestId('figure-fragments').textContent).toBe('2'));
    expect(within(console).getByTestId('reasoning').textContent).toContain('通分');
    await vi.waitFor(() => expect(within(console).getByTestId('answer').querySelector('.katex')).toBeTruthy());

    fireEvent.click(within(console).getByRole('button', { name: '停止' }));
    await vi.waitFor(() => expect(within(console).getByText('已停止')).toBeTruthy());
    expect(request.init.signal.aborted).toBe(true);
    expect(within(console).getByRole('button', { name: '运行' })).toBeTruthy();
  });

  test('a refusal shows its status and error text in the red box', async () => {
    vi.stubGlobal('fetch', fakeService(() => new Response('{"error":"参数错误: Key: \'RewriteRequest.Text\'"}', { status: 400 })));
    const console = await openConsole(runningHost());
    fireEvent.change(within(console).getByLabelText('操作'), { target: { value: 'rewrite' } });
    fireEvent.input(within(console).getByLabelText('文本'), { target: { value: '改写' } });
    fireEvent.click(within(console).getByRole('button', { name: '运行' }));
    const box = await within(console).findByRole('alert');
    expect(box.textContent).toContain('HTTP 400');
    expect(box.textContent).toContain("参数错误: Key: 'RewriteRequest.Text'");
  });

  test('a pairing reply shows as a two-column table', async () => {
    vi.stubGlobal('fetch', fakeService(() => Response.json({ topic: '1. 甲\n\n2. 乙', answer: 'A\n\nB', analysis: '' })));
    const console = await openConsole(runningHost());
    fireEvent.change(within(console).getByLabelText('操作'), { target: { value: 'topic_answer_pair' } });
    fireEvent.input(within(console).getByLabelText('题目页图片'), { target: { value: 'https://example.com/t.png' } });
    fireEvent.click(within(console).getByRole('button', { name: '运行' }));
    const rows = (await within(console).findByTestId('pair-table')).querySelectorAll('tbody tr');
    expect([...rows].map((row) => [...row.cells].map((cell) => cell.textContent))).toEqual([
      ['1. 甲', 'A'],
      ['2. 乙', 'B'],
    ]);
  });
});
