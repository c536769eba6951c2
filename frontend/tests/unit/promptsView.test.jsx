import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { App } from '../../src/App.jsx';
import { fakeHost } from './fakeHost.js';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const BUILTIN = 'line one\r\n{{ exp_con }}\r\n';
const NAME = 'math/topic_answer_system.txt';

// A host with two templates, the second overridden, whose preview echoes what it was asked.
function promptsHost(overrides = {}) {
  return fakeHost({
    listPrompts: vi.fn(async () => [
      { name: NAME, state: 'builtin' },
      { name: 'math/example_qa.txt', state: 'override' },
    ]),
    readPrompt: vi.fn(async () => ({ builtin: BUILTIN, override: null })),
    previewPrompts: vi.fn(async (item, request) => ({ system: `system for ${item}`, user: request.topic })),
    ...overrides,
  });
}

async function openPrompts(host) {
  render(<App host={host} />);
  await settle();
  fireEvent.click(screen.getByRole('tab', { name: '提示词' }));
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'topic_answer_system.txt' }));
  await settle();
  return screen.getByRole('textbox', { name: '模板内容' });
}

test('the tree marks overrides; a template opens in the editor with LF line ends', async () => {
  const host = promptsHost();
  const editor = await openPrompts(host);
  const tree = screen.getByTestId('prompt-tree');
  expect(within(tree).getByRole('button', { name: /example_qa\.txt/ }).textContent).toContain('已修改');
  expect(host.readPrompt).toHaveBeenCalledWith(NAME);
  expect(editor.value).toBe('line one\n{{ exp_con }}\n');
  expect(screen.getByTestId('prompt-highlight').textContent).toContain('{{ exp_con }}');
  expect(screen.getByRole('button', { name: '保存' }).disabled).toBe(true);
  expect(screen.getByRole('button', { name: '还原为内置' }).disabled).toBe(true);
  expect(screen.getByTestId('preview-system').textContent).toBe('system for topic_answer');
});

test('a refused save shows the compile error; a save renders the preview again', async () => {
  const savePrompt = vi
    .fn()
    .mockRejectedValueOnce(new Error('第 2 行: 未闭合的 {{if}}'))
    .mockResolvedValueOnce(null);
  const host = promptsHost({ savePrompt });
  const editor = await openPrompts(host);
  fireEvent.input(editor, { target: { value: 'line one\n{% if x %}\n' } });
  fireEvent.click(screen.getByRole('button', { name: '保存' }));
  await settle();
  expect(savePrompt).toHaveBeenLastCalledWith(NAME, 'line one\n{% if x %}\n');
  expect(screen.getByRole('alert').textContent).toBe('保存失败: 第 2 行: 未闭合的 {{if}}');
  const previews = host.previewPrompts.mock.calls.length;

  fireEvent.input(editor, { target: { value: 'line two\n' } });
  fireEvent.click(screen.getByRole('button', { name: '保存' }));
  await settle();
  expect(screen.getByRole('status').textContent).toContain('已保存');
  expect(host.previewPrompts.mock.calls.length).toBe(previews + 1);
  expect(host.listPrompts).toHaveBeenCalledTimes(2);
  expect(screen.getByRole('button', { name: '还原为内置' }).disabled).toBe(false);
  fireEvent.click(screen.getByRole('tab', { name: '与内置模板的差异' }));
  const diff = screen.getByTestId('prompt-diff');
  expect([...diff.children].map((line) => line.dataset.kind)).toEqual(['removed', 'removed', 'added', 'same']);
});

test('reset asks first, then brings the built-in text back', async () => {
  const host = promptsHost({ readPrompt: vi.fn(async () => ({ builtin: BUILTIN, override: 'mine\r\n' })) });
  const editor = await openPrompts(host);
  expect(editor.value).toBe('mine\n');
  fireEvent.click(screen.getByRole('button', { name: '还原为内置' }));
  const dialog = screen.getByRole('dialog', { name: '请确认' });
  fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
  expect(host.resetPrompt).not.toHaveBeenCalled();

  fireEvent.click(screen.getByRole('button', { name: '还原为内置' }));
  fireEvent.click(within(screen.getByRole('dialog', { name: '请确认' })).getByRole('button', { name: '确定' }));
  await settle();
  expect(host.resetPrompt).toHaveBeenCalledWith(NAME);
  expect(editor.value).toBe('line one\n{{ exp_con }}\n');
  expect(screen.getByRole('button', { name: '还原为内置' }).disabled).toBe(true);
});

test('the preview asks again with each choice and shows a refusal', async () => {
  const previewPrompts = vi.fn(async (item, request) => {
    if (request.discipline === 'yuwen') throw new Error('不支持的学科');
    return { system: `${request.discipline} ${item} ${request.site} ${request.school_level} ${request.topic_type}`, user: '' };
  });
  await openPrompts(promptsHost({ previewPrompts }));
  fireEvent.change(screen.getByRole('combobox', { name: '操作' }), { target: { value: 'topic_analysis' } });
  fireEvent.change(screen.getByRole('combobox', { name: '学段' }), { target: { value: '初中' } });
  await settle();
  expect(screen.getByTestId('preview-system').textContent).toBe('shuxue topic_analysis bd 初中 问答');
  fireEvent.change(screen.getByRole('combobox', { name: '学科' }), { target: { value: 'yuwen' } });
  await settle();
  expect(previewPrompts).toHaveBeenLastCalledWith('topic_analysis', expect.objectContaining({ topic_type: '单选' }));
  expect(screen.getByRole('alert').textContent).toBe('预览失败: 不支持的学科');
});
