import { useEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import { errorText } from '../host.js';
import { PORT_CHECK_DELAY_MS, createDebouncer, parsePort } from '../logic/port.js';
import { T } from '../texts.js';
import {
  INITIAL_SERVICE,
  checkBegan,
  checkEnded,
  failureClosed,
  isIdle,
  portRefused,
  portSet,
  pressBegan,
  pressEnded,
  serviceReducer,
  startFailed,
  statusRead,
} from './serviceState.js';
import { useStartup } from './useStartup.js';

// The service card's state: status and its polling, the port with its check and save, start
// and stop. Runs the page's start-up, which hands the loaded providers to onProviders; what the
// user must be told goes to onNotice as text.
export function useService(host, { onProviders, onNotice }) {
  const [state, dispatch] = useReducer(serviceReducer, INITIAL_SERVICE);
  // The same state at once after each action, for answers that arrive after the render that
  // started the call and for presses that come before the next render.
  const latest = useRef(INITIAL_SERVICE);
  const send = (action) => {
    latest.current = serviceReducer(latest.current, action);
    dispatch(action);
  };
  const debouncer = useMemo(() => createDebouncer(PORT_CHECK_DELAY_MS), []);

  const showStatus = (answer) => send(statusRead(answer));

  const checkPort = async (value) => {
    send(checkBegan());
    let available = false;
    try {
      const result = await host.checkPort(value);
      console.log(T.logPortChecked, value, result);
      available = Boolean(result?.available);
    } catch (error) {
      console.error(T.logPortChecked, value, error);
    }
    send(checkEnded(available));
  };

  useStartup(host, {
    onProviders,
    onPort: (value) => send(portSet(value)),
    onStatus: showStatus,
    checkPort,
  });
  // A check still waiting belongs to the page and the host that scheduled it.
  useEffect(() => () => debouncer.cancel(), [host, debouncer]);

  const onPortInput = (e) => {
    const field = e.currentTarget;
    const value = parsePort(field.value);
    if (value === null) {
      send(portRefused());
      field.value = String(latest.current.port);
      return;
    }
    send(portSet(value));
    debouncer.schedule(() => {
      if (!latest.current.status.running) checkPort(value);
    });
  };

  const onPortBlur = async () => {
    if (latest.current.portCheck === 'unavailable') {
      onNotice(T.alertPortTaken);
      return;
    }
    const value = latest.current.port;
    try {
      await host.savePort(value);
      console.log(T.logPortSaved, value);
    } catch (error) {
      console.error(T.logPortSaveFailed, error);
      onNotice(T.alertPortSaveFailed + errorText(error));
    }
  };

  // A refused start is shown in its dialog; the status is read again either way.
  const start = async () => {
    try {
      await host.startService();
    } catch (error) {
      console.error(T.logStartFailed, error);
      send(startFailed(errorText(error)));
    }
  };

  const toggle = async () => {
    if (!isIdle(latest.current)) return;
    const running = latest.current.status.running;
    send(pressBegan());
    try {
      await (running ? host.stopService() : start());
      showStatus(await host.getServiceStatus());
    } catch (error) {
      console.error(running ? T.logStopFailed : T.logStatusFailed, error);
    } finally {
      send(pressEnded());
    }
  };

  return {
    status: state.status,
    port: state.port,
    portCheck: state.portCheck,
    portPending: state.checksPending > 0,
    action: state.action,
    failure: state.failure,
    onPortInput,
    onPortBlur,
    toggle,
    closeFailure: () => send(failureClosed()),
  };
}
