import { vi } from 'vitest';
import { PROVIDER_TYPES } from '../fixtures/providerTypes.js';
import { DEFAULT_SETTINGS } from '../../src/logic/access.js';

export const STOPPED = { running: false, port: 8080, local_accessible: false, lan_accessible: false };
export const RUNNING = {
  running: true,
  port: 8080,
  url: 'http://localhost:8080',
  lan_url: 'http://192.0.2.7:8080',
  local_accessible: true,
  lan_accessible: false,
};

export function provider(fields) {
  return {
    id: '1',
    name: '',
    type: 'openai',
    api_key: 'sk-1',
    base_url: '',
    model: 'gpt-4o',
    ocr_model: '',
    enabled: true,
    default: false,
    thinking_mode: 'disabled',
    ...fields,
  };
}

// The host's bound methods as spies answering like an idle host with the given configuration.
export const SETTINGS = { ...DEFAULT_SETTINGS };

export function fakeHost({
  config = { providers: null, server_port: 8080 },
  status = STOPPED,
  settings = SETTINGS,
  ...overrides
} = {}) {
  return {
    getConfig: vi.fn(async () => config),
    getServiceStatus: vi.fn(async () => status),
    checkPort: vi.fn(async () => ({ available: true, message: '端口可用' })),
    savePort: vi.fn(async () => null),
    startService: vi.fn(async () => null),
    stopService: vi.fn(async () => null),
    getProviderTypes: vi.fn(async () => PROVIDER_TYPES.map((t) => ({ ...t }))),
    saveProviders: vi.fn(async () => null),
    testProvider: vi.fn(async () => ({ success: true, response: 'Hi!' })),
    getSettings: vi.fn(async () => structuredClone(settings)),
    saveSettings: vi.fn(async () => null),
    cancelTest: vi.fn(async () => null),
    listModels: vi.fn(async () => []),
    listPrompts: vi.fn(async () => []),
    readPrompt: vi.fn(async () => ({ builtin: '', override: null })),
    savePrompt: vi.fn(async () => null),
    resetPrompt: vi.fn(async () => null),
    previewPrompts: vi.fn(async () => ({ system: '', user: '' })),
    subscribe: vi.fn(() => () => {}),
    ...overrides,
  };
}
