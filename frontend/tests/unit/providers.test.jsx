import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from '../../src/App.jsx';
import { fakeHost, provider } from './fakeHost.js';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  window.alert = vi.fn();
  window.confirm = vi.fn();
});
afterEach(() => {
  // The page asks and tells in its own dialogs, never in the browser's.
  expect(window.alert).not.toHaveBeenCalled();
  expect(window.confirm).not.toHaveBeenCalled();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function startPage(providers) {
  const host = fakeHost({ config: { providers, server_port: 8080 } });
  render(<App host={host} />);
  await settle();
  return host;
}

async function openEditor(buttonName, index = 0) {
  fireEvent.click(screen.getAllByRole('button', { name: buttonName })[index]);
  await settle();
  return screen.getByRole('dialog');
}

const rows = () => screen.queryAllByTestId('provider-row');
const field = (id) => document.getElementById(id);
const lastSaved = (host) => host.saveProviders.mock.calls.at(-1)[0];

describe('provider card', () => {
  test('rows show title, badges, type and model, and the default button only where it applies', async () => {
    await startPage([
      provider({ id: 'a', name: 'Alpha', default: true, enabled: false, thinking_mode: 'enabled' }),
      provider({ id: 'b', name: '', model: 'qwen-max', type: 'qwen' }),
    ]);
    const [alpha, beta] = rows();
    expect(within(alpha).getByText('Alpha')).toBeTruthy();
    expect(within(alpha).getByText('默认')).toBeTruthy();
    expect(within(alpha).getByText('思考')).toBeTruthy();
    expect(within(alpha).queryByRole('button', { name: '设为默认' })).toBeNull();
    expect(alpha.className).toContain('opacity-60');
    expect(within(beta).getAllByText('qwen-max')[0]).toBeTruthy();
    expect(within(beta).getByText('qwen / qwen-max')).toBeTruthy();
    expect(within(beta).queryByText('默认')).toBeNull();
    expect(within(beta).getByRole('button', { name: '设为默认' })).toBeTruthy();
  });

  test('make default moves the badge in one step and stores the whole list', async () => {
    const host = await startPage([provider({ id: 'a', name: 'A', default: true }), provider({ id: 'b', name: 'B' })]);
    fireEvent.click(within(rows()[1]).getByRole('button', { name: '设为默认' }));
    await settle();
    expect(within(rows()[0]).queryByText('默认')).toBeNull();
    expect(within(rows()[1]).getByText('默认')).toBeTruthy();
    expect(lastSaved(host).map((p) => [p.id, p.default])).toEqual([['a', false], ['b', true]]);
  });

  test.each([
    ['取消', ['a', 'b'], 0],
    ['确定', ['b'], 1],
  ])('delete answered %s leaves %j', async (answer, ids, saves) => {
    const host = await startPage([provider({ id: 'a', name: 'A' }), provider({ id: 'b', name: 'B' })]);
    fireEvent.click(within(rows()[0]).getByRole('button', { name: '删除' }));
    await settle();
    const question = screen.getByRole('dialog', { name: '请确认' });
    expect(question.textContent).toContain('确定删除此配置？');
    fireEvent.click(within(question).getByRole('button', { name: answer }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(rows()).toHaveLength(ids.length);
    expect(host.saveProviders).toHaveBeenCalledTimes(saves);
    if (saves) expect(lastSaved(host).map((p) => p.id)).toEqual(ids);
  });
});

describe('provider editor', () => {
  test('adding with every field left as it is stores an enabled ollama provider with a 13-digit id', async () => {
    const host = await startPage(null);
    const dialog = await openEditor('+ 添加');
    expect(within(dialog).getByText('添加提供商')).toBeTruthy();
    expect(field('provider-type').value).toBe('ollama');
    expect(field('provider-key')).toBeNull();
    expect(field('provider-thinking')).toBeNull();
    expect(field('provider-base-url').placeholder).toBe('http://localhost:11434/v1');

    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    const [stored] = lastSaved(host);
    expect(stored).toEqual({
      id: expect.stringMatching(/^\d{13}$/),
      name: '',
      type: 'ollama',
      api_key: '',
      base_url: '',
      model: '',
      ocr_model: '',
      enabled: true,
      default: false,
      thinking_mode: 'disabled',
      headers: {},
      retries: 0,
    });
    expect(within(rows()[0]).getByText('ollama /')).toBeTruthy();
    expect(within(rows()[0]).getByRole('button', { name: '设为默认' })).toBeTruthy();
  });

  test('type changes replace a default address, keep a typed one, and hide the address for ark', async () => {
    await startPage(null);
    await openEditor('+ 添加');
    const type = field('provider-type');
    const choose = async (id) => {
      fireEvent.change(type, { target: { value: id } });
      await settle();
    };
    await choose('openai');
    expect(field('provider-base-url').value).toBe('https://api.openai.com/v1');
    expect(field('provider-key')).not.toBeNull();
    expect(field('provider-thinking')).toBeNull();
    await choose('qwen');
    expect(field('provider-base-url').value).toBe('https://dashscope.aliyuncs.com/compatible-mode/v1');
    expect(field('provider-thinking')).not.toBeNull();
    await choose('ark');
    expect(field('provider-base-url')).toBeNull();
    await choose('kimi');
    fireEvent.input(field('provider-base-url'), { target: { value: 'https://gateway.example/v1' } });
    await choose('zhipu');
    expect(field('provider-base-url').value).toBe('https://gateway.example/v1');
  });

  test('the key can be shown and hidden again', async () => {
    await startPage([provider({ api_key: 'sk-secret' })]);
    const dialog = await openEditor('编辑');
    expect(field('provider-key').type).toBe('password');
    fireEvent.click(within(dialog).getByRole('button', { name: '显示' }));
    await settle();
    expect(field('provider-key').type).toBe('text');
    expect(within(dialog).getByRole('button', { name: '隐藏' }).textContent).toBe('🙈');
  });

  test('a thinking provider changed to openai keeps its badge after saving', async () => {
    const host = await startPage([provider({ id: 'a', type: 'qwen', name: 'Q', thinking_mode: 'enabled' })]);
    const dialog = await openEditor('编辑');
    expect(within(dialog).getByText('已开启')).toBeTruthy();
    fireEvent.change(field('provider-type'), { target: { value: 'openai' } });
    await settle();
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await settle();
    expect(lastSaved(host)[0]).toMatchObject({ id: 'a', type: 'openai', thinking_mode: 'enabled' });
    expect(within(rows()[0]).getByText('思考')).toBeTruthy();
  });

  test('an edited provider keeps its place and its default flag', async () => {
    const host = await startPage([provider({ id: 'a', name: 'A', default: true }), provider({ id: 'b', name: 'B' })]);
    await openEditor('编辑', 0);
    fireEvent.input(field('provider-name'), { target: { value: 'A2' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    expect(lastSaved(host).map((p) => [p.id, p.name, p.default])).toEqual([['a', 'A2', true], ['b', 'B', false]]);
  });

  test('a failed save alerts with the host text, closes the editor and keeps the shown list', async () => {
    const host = await startPage(null);
    host.saveProviders.mockRejectedValueOnce(new Error('写入失败'));
    await openEditor('+ 添加');
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    const notice = screen.getByRole('dialog', { name: '提示' });
    expect(notice.textContent).toContain('保存失败: 写入失败');
    fireEvent.click(within(notice).getByRole('button', { name: '确定' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(rows()).toHaveLength(1);
  });

  test.each([
    ['success', async () => ({ success: true, response: 'Hi' }), /^连接成功用时 \d+\.\d 秒Hi$/, 'alert-success'],
    ['a long reply', async () => ({ success: true, response: '答'.repeat(250) }), new RegExp(`秒${'答'.repeat(200)}…$`), 'alert-success'],
    ['failure with text', async () => ({ success: false, error: 'API key not configured' }), /^API key not configured$/, 'alert-error'],
    ['failure without text', async () => ({ success: false, error: '' }), /^连接失败$/, 'alert-error'],
    ['a failed call', async () => { throw new Error('bridge down'); }, /^测试异常$/, 'alert-error'],
  ])('test connection: %s shows %s', async (_, answer, message, tone) => {
    const host = await startPage([provider({ id: 'a' })]);
    host.testProvider.mockImplementation(answer);
    const dialog = await openEditor('编辑');
    fireEvent.input(field('provider-model'), { target: { value: 'unsaved-model' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '测试连接' }));
    await settle();
    expect(host.testProvider.mock.calls[0][0]).toMatchObject({ id: 'a', model: 'unsaved-model' });
    expect(within(dialog).getByRole('alert').textContent).toMatch(message);
    expect(within(dialog).getByRole('alert').className).toContain(tone);
    expect(host.saveProviders).not.toHaveBeenCalled();
  });

  test('while a test runs the buttons are disabled and the status box offers to cancel it', async () => {
    let answer;
    const host = await startPage([provider()]);
    host.testProvider.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    host.cancelTest.mockImplementation(async () => answer({ success: false, error: '已取消' }));
    const dialog = await openEditor('编辑');
    fireEvent.click(within(dialog).getByRole('button', { name: '测试连接' }));
    await settle();
    const status = within(dialog).getByRole('status');
    expect(status.textContent).toBe('测试中...取消');
    for (const name of ['测试中', '保存']) {
      expect(within(dialog).getByRole('button', { name }).disabled).toBe(true);
    }
    const [closeButton] = within(dialog).getAllByRole('button', { name: '取消' }).filter((b) => !status.contains(b));
    expect(closeButton.disabled).toBe(true);

    fireEvent.click(within(status).getByRole('button', { name: '取消' }));
    await settle();
    expect(host.cancelTest).toHaveBeenCalledTimes(1);
    expect(within(dialog).getByRole('alert').textContent).toBe('已取消');
    expect(within(dialog).getByRole('button', { name: '取消' }).disabled).toBe(false);
  });

  test('a provider whose key could not be opened says so until a key is typed', async () => {
    const host = await startPage([provider({ id: 'a', api_key: '', key_error: true })]);
    expect(within(rows()[0]).getByRole('alert').textContent).toBe('密钥无法解密，请重新填写');
    const dialog = await openEditor('编辑');
    expect(within(dialog).getByRole('alert').textContent).toBe('密钥无法解密，请重新填写');
    fireEvent.input(field('provider-key'), { target: { value: 'sk-new' } });
    await settle();
    expect(within(dialog).queryByRole('alert')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await settle();
    expect(lastSaved(host)[0]).not.toHaveProperty('key_error');
    expect(within(rows()[0]).queryByRole('alert')).toBeNull();
  });

  test('header rows, retries and model suggestions travel with the provider', async () => {
    const host = await startPage([
      provider({ id: 'a', headers: { 'X-Route': 'east' }, retries: 2 }),
    ]);
    host.listModels.mockResolvedValue(['gpt-4o', 'gpt-4o-mini']);
    const dialog = await openEditor('编辑');
    expect(screen.getByRole('textbox', { name: '名称 1' }).value).toBe('X-Route');
    expect(field('provider-retries').value).toBe('2');

    fireEvent.click(within(dialog).getByRole('button', { name: '+ 添加请求头' }));
    fireEvent.input(screen.getByRole('textbox', { name: '名称 2' }), { target: { value: 'api-key' } });
    const secret = document.querySelector('[aria-label="值 2"]');
    fireEvent.input(secret, { target: { value: 'k-1' } });
    await settle();
    expect(secret.type).toBe('password');
    fireEvent.click(within(dialog).getByRole('button', { name: '+ 添加请求头' }));  // left blank
    fireEvent.change(field('provider-retries'), { target: { value: '3' } });
    fireEvent.focus(field('provider-model'));
    await settle();
    fireEvent.focus(field('provider-ocr-model'));
    await settle();
    expect(host.listModels).toHaveBeenCalledTimes(1);
    expect(host.listModels.mock.calls[0][0]).toMatchObject({ id: 'a', headers: { 'X-Route': 'east', 'api-key': 'k-1' } });
    const offered = [...document.getElementById(field('provider-model').getAttribute('list')).options].map((o) => o.value);
    expect(offered).toEqual(['gpt-4o', 'gpt-4o-mini']);
    expect(field('provider-ocr-model').getAttribute('list')).toBe(field('provider-model').getAttribute('list'));

    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await settle();
    expect(lastSaved(host)[0]).toMatchObject({ headers: { 'X-Route': 'east', 'api-key': 'k-1' }, retries: 3 });
  });

  test('a model list that cannot be had says why', async () => {
    const host = await startPage([provider({ id: 'a' })]);
    host.listModels.mockRejectedValueOnce(new Error('获取模型列表失败: 提供商返回 HTTP 404'));
    const dialog = await openEditor('编辑');
    fireEvent.focus(field('provider-model'));
    await settle();
    expect(within(dialog).getByTestId('models-error').textContent).toBe('获取模型列表失败: 提供商返回 HTTP 404');
  });
});
