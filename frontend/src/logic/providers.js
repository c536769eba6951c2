// Operations on the provider list and on the editor's working copy. Each returns a new value.

export const NO_DEFAULT_URL = '';

export function newWorkingCopy() {
  return {
    id: '',
    name: '',
    type: 'ollama',
    api_key: '',
    base_url: '',
    model: '',
    ocr_model: '',
    enabled: true,
    default: false,
    thinking_mode: 'disabled',
  };
}

export function providersOf(config) {
  return Array.isArray(config?.providers) ? config.providers : [];
}

export const isThinkingOn = (provider) => provider.thinking_mode === 'enabled';
export const providerTitle = (provider) => provider.name || provider.model;
export const anyEnabled = (providers) => providers.some((p) => p.enabled);
export const canMakeDefault = (provider) => provider.enabled && !provider.default;

// The list after saving the working copy: an edited provider keeps its place, a new one gets
// the current time in milliseconds as its id and goes to the end.
export function withSaved(providers, copy, nowMs = Date.now()) {
  if (copy.id) return providers.map((p) => (p.id === copy.id ? copy : p));
  return [...providers, { ...copy, id: String(nowMs) }];
}

export function withoutProvider(providers, id) {
  return providers.filter((p) => p.id !== id);
}

export function withDefault(providers, id) {
  return providers.map((p) => ({ ...p, default: p.id === id }));
}

export function typeInfo(types, id) {
  return types.find((t) => t.id === id);
}

const ARK = 'ark';

// Ark is reached at its fixed endpoint: its base URL is never used, so it is not offered.
export const hasBaseUrl = (typeId) => typeId !== ARK;

// Changing the type replaces a base URL that is empty or still the old type's default address
// with the new type's default; an address the user typed stays.
export function withType(copy, typeId, types) {
  const oldDefault = typeInfo(types, copy.type)?.default_url ?? NO_DEFAULT_URL;
  const newDefault = typeInfo(types, typeId)?.default_url ?? NO_DEFAULT_URL;
  const untouched = !copy.base_url || copy.base_url === oldDefault;
  return { ...copy, type: typeId, base_url: untouched ? newDefault : copy.base_url };
}

// The provider the host starts with: the first enabled default, else the first enabled one.
export function chosenProvider(providers) {
  return providers.find((p) => p.enabled && p.default) ?? providers.find((p) => p.enabled) ?? null;
}

// The host marks a provider whose stored key it could not open; a newly typed key ends that.
export const keyUnreadable = (provider) => Boolean(provider.key_error) && !provider.api_key;

export function withoutKeyMark(copy) {
  if (!copy.key_error || !copy.api_key) return copy;
  const { key_error: _, ...rest } = copy;
  return rest;
}

export const MAX_RETRIES = 3;
export const RETRY_CHOICES = Array.from({ length: MAX_RETRIES + 1 }, (_, n) => n);

// Extra headers as the editor shows them: rows of name and value, in the object's order.
export function headerRows(headers) {
  return Object.entries(headers ?? {}).map(([name, value]) => ({ name, value: String(value) }));
}

// The rows as the provider stores them: rows without a name are left out, a later row of the
// same name wins; no headers at all is an empty object.
export function headersOf(rows) {
  const headers = {};
  for (const { name, value } of rows) {
    const key = name.trim();
    if (key) headers[key] = value;
  }
  return headers;
}

// A header whose value is a credential: shown masked, like the API key.
export const isSecretHeader = (name) => /key|token|secret|authorization/i.test(name);

export const REPLY_SHOWN = 200;

// The start of a test reply as the editor shows it.
export function replyPreview(text) {
  const chars = Array.from(text ?? '');
  return chars.length > REPLY_SHOWN ? `${chars.slice(0, REPLY_SHOWN).join('')}…` : chars.join('');
}
