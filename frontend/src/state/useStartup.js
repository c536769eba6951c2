import { useEffect } from 'preact/hooks';
import { POLL_SLOW_MS, createStatusPoller } from '../logic/polling.js';
import { configuredPort } from '../logic/port.js';
import { providersOf } from '../logic/providers.js';
import { T } from '../texts.js';

const logStatusFailure = (error) => console.error(T.logStatusFailed, error);

// The providers first, then the port; the port is checked only while the service is stopped,
// since a running service holds it.
async function loadConfig(host, { onProviders, onPort, checkPort, onRunning }) {
  try {
    const config = await host.getConfig();
    onProviders(providersOf(config));
    const port = configuredPort(config);
    onPort(port);
    const answer = await host.getServiceStatus();
    if (answer?.running) onRunning(port);
    else await checkPort(port);
  } catch (error) {
    console.error(T.logConfigLoadFailed, error);
  }
}

// The page's start-up: loads the configuration, shows the first status and keeps the status
// fresh with the poller (left in pollerRef) until the page goes. The handlers of the render that
// starts it serve for the host's lifetime, so they must reach the latest state by themselves.
export function useStartup(
  host,
  { onProviders, onPort, onStatus, checkPort, onRunning, poller: pollerRef },
) {
  useEffect(() => {
    const poller = createStatusPoller({
      query: host.getServiceStatus,
      show: onStatus,
      onError: logStatusFailure,
    });
    pollerRef.current = poller;
    loadConfig(host, { onProviders, onPort, checkPort, onRunning });
    host.getServiceStatus().then(onStatus, logStatusFailure);
    poller.start(POLL_SLOW_MS);
    return () => {
      poller.stop();
      pollerRef.current = null;
    };
  }, [host]);
}
