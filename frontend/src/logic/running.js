import { chosenProvider } from './providers.js';

// What the service was started with: the provider it uses and a fingerprint of the settings that
// take effect only at a start (the provider list and the port). Absent extra fields count as
// their defaults, so saving an unchanged provider changes nothing.
function settingsOf({ key_error: _, headers, retries, ...rest }) {
  return { ...rest, headers: headers ?? {}, retries: retries ?? 0 };
}

const fingerprint = (providers, port) => JSON.stringify([providers.map(settingsOf), port]);

export function snapshotOf(providers, port) {
  return { provider: chosenProvider(providers), fingerprint: fingerprint(providers, port) };
}

export function changedSince(snapshot, providers, port) {
  return snapshot !== null && snapshot.fingerprint !== fingerprint(providers, port);
}
