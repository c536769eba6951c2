import { describe, expect, test, vi } from 'vitest';
import { OPERATIONS, findOperation } from '../../src/logic/console/endpoints.js';
import { renderMarkdown } from '../../src/logic/console/markdown.js';
import { buildBody, curlCommand, missingFields } from '../../src/logic/console/request.js';
import { IDLE_RUN, began, pairRows, runReducer, streamEvent } from '../../src/logic/console/run.js';
import { performRun } from '../../src/state/useConsoleRun.js';

const BASE = 'http://127.0.0.1:8080';
const names = (op) => op.fields.map((f) => f.name);

describe('the operations and their fields', () => {
  // The request records the service binds, field for field.
  const SOLVE = ['discipline', 'topic', 'image', 'topic_type', 'answer', 'analysis', 'school_level', 'site'];
  test.each([
    ['topic_format', SOLVE, ['discipline'], '/api/llm/run/topic_format', '/api/llm/run/topic_format/stream'],
    ['topic_answer', SOLVE, ['discipline'], '/api/llm/run/topic_answer', '/api/llm/run/topic_answer/stream'],
    ['topic_analysis', SOLVE, ['discipline'], '/api/llm/run/topic_analysis', '/api/llm/run/topic_analysis/stream'],
    ['topic_complete', SOLVE, ['discipline'], '/api/llm/run/topic_complete', '/api/llm/run/topic_complete/stream'],
    ['ocr', ['image_data', 'type'], ['image_data'], '/api/llm/ocr', undefined],
    ['content_review', ['text'], ['text'], undefined, '/api/llm/content_review'],
    ['rewrite', ['text'], ['text'], '/api/llm/rewrite', undefined],
    [
      'topic_answer_pair',
      ['topic_image', 'answer_image', 'discipline', 'topic_type', 'school_level'],
      ['topic_image'],
      '/api/llm/topic_answer_pair',
      undefined,
    ],
  ])('%s', (id, fields, required, path, streamPath) => {
    const op = findOperation(id);
    expect(op.id).toBe(id);
    expect(names(op)).toEqual(fields);
    expect(op.fields.filter((f) => f.required).map((f) => f.name)).toEqual(required);
    expect([op.path, op.streamPath]).toEqual([path, streamPath]);
  });

  test('every operation is listed once', () => {
    expect(OPERATIONS.map((op) => op.id)).toHaveLength(new Set(OPERATIONS.map((op) => op.id)).size);
  });

  test('a body carries the filled fields only; the image goes as image_data or image_url', () => {
    const solve = findOperation('topic_answer');
    const values = { discipline: 'shuxue', topic: '1+1=?', answer: ' ', text: 'not a solve field' };
    expect(buildBody(solve, { ...values, image: 'data:image/png;base64,AAAA' })).toEqual({
      discipline: 'shuxue',
      topic: '1+1=?',
      image_data: 'data:image/png;base64,AAAA',
    });
    expect(buildBody(solve, { ...values, image: 'https://example.com/q.png' })).toEqual({
      discipline: 'shuxue',
      topic: '1+1=?',
      image_url: 'https://example.com/q.png',
    });
    expect(buildBody(findOperation('ocr'), { image_data: 'data:x', type: '' })).toEqual({ image_data: 'data:x' });
  });

  test.each([
    ['topic_answer', {}, ['学科', '题干或题目图片']],
    ['topic_answer', { discipline: 'shuxue', image: 'https://example.com/q.png' }, []],
    ['topic_answer', { discipline: 'shuxue', topic: '  ' }, ['题干或题目图片']],
    ['ocr', { type: 'latex' }, ['图片']],
    ['topic_answer_pair', { answer_image: 'data:x' }, ['题目页图片']],
    ['rewrite', { text: '改写我' }, []],
  ])('%s with %j misses %j', (id, values, missing) => {
    expect(missingFields(findOperation(id), values)).toEqual(missing);
  });
});

describe('curl', () => {
  const longImage = `data:image/png;base64,${'A'.repeat(2000)}`;
  test.each([
    {
      name: 'a stream with the access key',
      args: { op: findOperation('topic_answer'), streaming: true, body: { discipline: 'shuxue', topic: "it's" }, key: 'k-1' },
      curl: [
        "curl -N -X POST 'http://127.0.0.1:8080/api/llm/run/topic_answer/stream' \\",
        "  -H 'Content-Type: application/json' \\",
        "  -H 'Authorization: Bearer k-1' \\",
        `  -d '{"discipline":"shuxue","topic":"it'\\''s"}'`,
      ],
    },
    {
      name: 'one reply without a key',
      args: { op: findOperation('topic_answer'), streaming: false, body: { discipline: 'shuxue', topic: 'x' }, key: '' },
      curl: [
        "curl -X POST 'http://127.0.0.1:8080/api/llm/run/topic_answer' \\",
        "  -H 'Content-Type: application/json' \\",
        `  -d '{"discipline":"shuxue","topic":"x"}'`,
      ],
    },
    {
      name: 'an image over 1 KB elided, a short one and the type kept',
      args: { op: findOperation('ocr'), streaming: true, body: { image_data: longImage, type: 'latex' }, key: '' },
      curl: [
        "curl -X POST 'http://127.0.0.1:8080/api/llm/ocr' \\",
        "  -H 'Content-Type: application/json' \\",
        `  -d '{"image_data":"<图片数据已省略，共 ${longImage.length} 字符>","type":"latex"}'`,
      ],
    },
    {
      name: 'an operation that always streams',
      args: { op: findOperation('content_review'), streaming: false, body: { text: 'data:'.padEnd(1500, 'x') }, key: '' },
      curl: [
        "curl -N -X POST 'http://127.0.0.1:8080/api/llm/content_review' \\",
        "  -H 'Content-Type: application/json' \\",
        `  -d '{"text":"${'data:'.padEnd(1500, 'x')}"}'`,
      ],
    },
  ])('$name', ({ args, curl }) => {
    expect(curlCommand({ base: BASE, ...args }).split('\n')).toEqual(curl);
  });

  test('a pairing request elides each long page image', () => {
    const body = { topic_image: longImage, answer_image: 'https://example.com/a.png' };
    const curl = curlCommand({ base: BASE, op: findOperation('topic_answer_pair'), streaming: true, body, key: '' });
    expect(curl).toContain('"topic_image":"<图片数据已省略');
    expect(curl).toContain('"answer_image":"https://example.com/a.png"');
    expect(curl).not.toContain('AAAA');
  });
});

describe('Markdown with formulas', () => {
  const html = (text) => {
    const node = document.createElement('div');
    node.innerHTML = renderMarkdown(text);
    return node;
  };

  test.each([
    ['a fraction inline', '所以 $\\frac{1}{2}+\\frac{1}{3}=\\frac{5}{6}$。', '.katex .mfrac', 3],
    ['\\( \\) inline', '面积为 \\(S=\\pi r^2\\)', '.katex', 1],
    ['aligned equations on their own lines', '$$\n\\begin{aligned}x+y&=3\\\\x-y&=1\\end{aligned}\n$$', '.katex-display', 1],
    ['\\[ \\] display', '\\[\\sqrt{2}\\approx1.41\\]', '.katex-display .sqrt', 1],
    ['a chemical equation', '$\\ce{2H2 + O2 -> 2H2O}$', '.katex', 1],
    ['a table', '| 题号 | 答案 |\n| --- | --- |\n| 1 | $x=2$ |', 'table td .katex', 1],
  ])('%s', (_name, text, selector, count) => {
    expect(html(text).querySelectorAll(selector)).toHaveLength(count);
  });

  test('mhchem turns the formula into subscripts and an arrow, not an error', () => {
    const node = html('$\\ce{H2SO4}$');
    expect(node.querySelector('.katex-error')).toBeNull();
    expect(node.querySelectorAll('.msupsub').length).toBeGreaterThan(0);
  });

  test('raw HTML shows as text, links keep to web addresses', () => {
    const node = html('<script>alert(1)</script>\n\n<img src=x onerror=alert(1)> and [go](javascript:alert(1)) [ok](https://example.com)');
    expect(node.querySelector('script')).toBeNull();
    expect(node.querySelector('img')).toBeNull();
    expect(node.textContent).toContain('<script>alert(1)</script>');
    expect([...node.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.com']);
  });

  test('dollars in code, escaped dollars and a lone price stay text', () => {
    const node = html('`$HOME` and \\$5, not $ 5$\n\n```\necho $x$\n```');
    expect(node.querySelector('.katex')).toBeNull();
    expect(node.querySelector('code').textContent).toBe('$HOME');
    expect(node.querySelector('pre').textContent).toContain('echo $x$');
  });

  test('a formula KaTeX cannot read is shown in red, the rest still renders', () => {
    const node = html('坏的 $\\frac{1}{$ 与好的 $x^2$');
    expect(node.querySelectorAll('.katex')).toHaveLength(1);
    expect(node.textContent).toContain('坏的');
  });
});

describe('a run', () => {
  const apply = (actions) => actions.reduce(runReducer, IDLE_RUN);

  test('fragments gather by kind, the first one is timed, the end is taken once', () => {
    const run = apply([
      began(100, true),
      streamEvent('{"type":"reasoning","text":"想一想"}', 250),
      streamEvent('{"type":"content","text":"答案"}', 300),
      streamEvent('{"type":"content","text":"是 2"}', 320),
      streamEvent('[DONE]', 400),
      streamEvent('{"type":"content","text":"late"}', 500),
    ]);
    expect(run).toMatchObject({ phase: 'done', reasoning: '想一想', content: '答案是 2', fragments: 3, firstAt: 250, endedAt: 400 });
  });

  test('an error event ends the run with its text and no status', () => {
    const run = apply([began(0, true), streamEvent('{"type":"content","text":"半"}', 1), streamEvent('{"text":"上游断开","type":"error"}', 2)]);
    expect(run).toMatchObject({ phase: 'failed', content: '半', error: { status: null, text: '上游断开' } });
  });

  test('pairing blocks line up by position', () => {
    expect(pairRows({ topic: '1. 甲\n\n2. 乙\n\n3. 丙', answer: 'A\n \nB', analysis: '' })).toEqual([
      { topic: '1. 甲', answer: 'A' },
      { topic: '2. 乙', answer: 'B' },
      { topic: '3. 丙', answer: '' },
    ]);
  });
});

describe('calling the service', () => {
  const encoder = new TextEncoder();
  const streamOf = (chunks) =>
    new ReadableStream({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
        controller.close();
      },
    });
  const reply = (status, body) => new Response(body, { status });

  async function perform(response, { streaming = true, key = '' } = {}) {
    const fetchImpl = vi.fn(async () => response);
    const actions = [];
    await performRun({ url: `${BASE}/x`, body: { text: 't' }, key, streaming, send: (a) => actions.push(a), fetchImpl });
    return { actions, init: fetchImpl.mock.calls[0][1] };
  }

  test('a stream split anywhere arrives event by event, keep-alive comments skipped', async () => {
    const { actions, init } = await perform(
      reply(200, streamOf(['data: {"type":"reas', 'oning","text":"r"}\n\n: keep-alive\n\n', 'data: {"type":"content","text":"c"}\n', '\ndata: [DONE]\n\n'])),
      { key: 'k-2' },
    );
    expect(actions.map((a) => [a.type, a.kind, a.text])).toEqual([
      ['fragment', 'reasoning', 'r'],
      ['fragment', 'content', 'c'],
      ['finished', undefined, undefined],
    ]);
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer k-2' });
    expect(init.body).toBe('{"text":"t"}');
  });

  test('a refused request fails with its status and error text', async () => {
    const { actions } = await perform(reply(400, '{"error":"参数错误: 不支持的学科: "}'));
    expect(actions).toEqual([expect.objectContaining({ type: 'failed', status: 400, text: '参数错误: 不支持的学科: ' })]);
  });

  test('a stream that breaks off without its end says so', async () => {
    const { actions } = await perform(reply(200, streamOf(['data: {"type":"content","text":"c"}\n\n'])));
    expect(actions.at(-1)).toEqual(expect.objectContaining({ type: 'failed', status: null, text: '流式回复中断，未收到结束标记' }));
  });

  test('one reply is handed on whole', async () => {
    const { actions } = await perform(reply(200, '{"topic":"答案"}'), { streaming: false });
    expect(actions).toEqual([expect.objectContaining({ type: 'replied', reply: { topic: '答案' } })]);
  });
});
