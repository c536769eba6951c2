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

// Changing the type fills an empty base URL with the new type's default address; a base URL
// that is already set is never replaced.
export function withType(copy, typeId, types) {
  const next = { ...copy, type: typeId };
  const defaultUrl = typeInfo(types, typeId)?.default_url ?? NO_DEFAULT_URL;
  if (!copy.base_url && defaultUrl) next.base_url = defaultUrl;
  return next;
}
