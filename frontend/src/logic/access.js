// Pure pieces of the service settings: the access key, its curl header, the origin list and
// whether the service is open to the LAN without a key.

export const ACCESS_KEY_BYTES = 32;

// The settings the host starts from; the page shows them until the host's arrive.
export const DEFAULT_SETTINGS = Object.freeze({
  listen: 'all',
  api_key_required: false,
  access_key: '',
  allowed_origins: [],
  allow_private_image_hosts: true,
  fallback_enabled: false,
});

// 32 random bytes from the browser's cryptographic source, as base64url without padding
// (43 characters).
export function generateAccessKey(source = globalThis.crypto) {
  const bytes = new Uint8Array(ACCESS_KEY_BYTES);
  source.getRandomValues(bytes);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export const curlHeader = (key) => `-H "Authorization: Bearer ${key}"`;

// Any device on the LAN, and any web page, may use the service.
export const openToLan = (settings) => settings.listen === 'all' && !settings.api_key_required;

// One origin per line (spaces and commas separate too); blanks dropped.
export const parseOrigins = (text) => text.split(/[\s,]+/).filter(Boolean);
export const originsText = (origins) => origins.join('\n');
