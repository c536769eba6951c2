import { useState } from 'preact/hooks';
import { snapshotOf } from '../logic/running.js';

// What the running service was started with, as far as this page saw it: taken at each start
// from the page, and at load time from the loaded configuration when the service already runs.
export function useRunningSnapshot() {
  const [snapshot, setSnapshot] = useState(null);
  return { snapshot, take: (providers, port) => setSnapshot(snapshotOf(providers, port)) };
}
