import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../host.js';
import { POLL_SLOW_MS, createStatusPoller } from '../logic/polling.js';
import {
  DEFAULT_PORT,
  PORT_CHECK_DELAY_MS,
  configuredPort,
  createDebouncer,
  parsePort,
} from '../logic/port.js';
import { providersOf } from '../logic/providers.js';
import { T } from '../texts.js';
import { useRefState } from './useRefState.js';

const STOPPED = {
  running: false,
  url: '',
  lan_url: '',
  local_accessible: false,
  lan_accessible: false,
};

function toStatus(answer) {
  return {
    running: Boolean(answer?.running),
    url: answer?.url ?? '',
    lan_url: answer?.lan_url ?? '',
    local_accessible: Boolean(answer?.local_accessible),
    lan_accessible: Boolean(answer?.lan_accessible),
  };
}

// The service card's state: status and its polling, the port with its check and save, start
// and stop. Runs the page's start-up sequence and hands the loaded providers to onProviders.
export function useService(host, onProviders) {
  const [status, setStatus, statusRef] = useRefState(STOPPED);
  const [port, setPort, portRef] = useRefState(DEFAULT_PORT);
  const [portCheck, setPortCheck, portCheckRef] = useRefState('none');
  const [checksPending, setChecksPending, checksPendingRef] = useRefState(0);
  const [action, setAction, actionRef] = useRefState('idle');
  const [failure, setFailure] = useState(null);
  const debouncer = useMemo(() => createDebouncer(PORT_CHECK_DELAY_MS), []);
  const onProvidersRef = useRef(onProviders);

  const show = (answer) => setStatus(toStatus(answer));

  const checkPort = async (value) => {
    setChecksPending(checksPendingRef.current + 1);
    let available = false;
    try {
      const result = await host.checkPort(value);
      console.log(T.logPortChecked, value, result);
      available = Boolean(result?.available);
    } catch (error) {
      console.error(T.logPortChecked, value, error);
    }
    setPortCheck(available ? 'available' : 'unavailable');
    setChecksPending(checksPendingRef.current - 1);
  };

  useEffect(() => {
    const poller = createStatusPoller({
      query: host.getServiceStatus,
      show,
      onError: (error) => console.error(T.logStatusFailed, error),
    });
    const loadConfig = async () => {
      try {
        const config = await host.getConfig();
        console.log(T.logConfigLoaded, config);
        onProvidersRef.current(providersOf(config));
        const loaded = configuredPort(config);
        setPort(loaded);
        const answer = await host.getServiceStatus();
        if (!answer?.running) await checkPort(loaded);
      } catch (error) {
        console.error(T.logConfigLoadFailed, error);
      }
    };
    loadConfig();
    host.getServiceStatus().then(show, (error) => console.error(T.logStatusFailed, error));
    poller.start(POLL_SLOW_MS);
    return () => {
      poller.stop();
      debouncer.cancel();
    };
  }, [host]);

  const onPortInput = (e) => {
    const field = e.currentTarget;
    const value = parsePort(field.value);
    if (value === null) {
      setPortCheck('unavailable');
      field.value = String(portRef.current);
      return;
    }
    setPort(value);
    debouncer.schedule(() => {
      if (!statusRef.current.running) checkPort(value);
    });
  };

  const onPortBlur = async () => {
    if (portCheckRef.current === 'unavailable') {
      window.alert(T.alertPortTaken);
      return;
    }
    const value = portRef.current;
    try {
      await host.savePort(value);
      console.log(T.logPortSaved, value);
    } catch (error) {
      console.error(T.logPortSaveFailed, error);
      window.alert(T.alertPortSaveFailed + errorText(error));
    }
  };

  const toggle = async () => {
    if (actionRef.current !== 'idle') return;
    const running = statusRef.current.running;
    setAction(running ? 'stopping' : 'starting');
    try {
      if (running) {
        await host.stopService();
      } else {
        try {
          await host.startService();
        } catch (error) {
          console.error(T.logStartFailed, error);
          setFailure(errorText(error));
        }
      }
      show(await host.getServiceStatus());
    } catch (error) {
      console.error(running ? T.logStopFailed : T.logStatusFailed, error);
    } finally {
      setAction('idle');
    }
  };

  return {
    status,
    port,
    portCheck,
    portPending: checksPending > 0,
    action,
    failure,
    onPortInput,
    onPortBlur,
    toggle,
    closeFailure: () => setFailure(null),
  };
}
