import { useEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import { POLL_UNREACHABLE_MS } from '../logic/polling.js';
import { errorText } from '../host.js';
import { PORT_CHECK_DELAY_MS, createDebouncer, parsePort } from '../logic/port.js';
import { T } from '../texts.js';
import {
  INITIAL_SERVICE,
  checkBegan,
  checkEnded,
  failureClosed,
  isIdle,
  portSet,
  portTyped,
  pressBegan,
  pressEnded,
  serviceReducer,
  startFailed,
  statusRead,
} from './serviceState.js';
import { useStartup } from './useStartup.js';

// The service card's state: status and its polling, the port with its check and save, start
// and stop. Runs the page's start-up, which hands the loaded providers to onProviders; what the
// user must be told goes to onNotice as text; onStarted(port) follows a start, and the load that
// finds the service running.
export function useService(host, { onProviders, onNotice, onStarted }) {
  const [state, dispatch] = useReducer(serviceReducer, INITIAL_SERVICE);
  // The same state at once after each action, for answers that arrive after the render that
  // started the call and for presses that come before the next render.
  const latest = useRef(INITIAL_SERVICE);
  const send = (action) => {
    latest.current = serviceReducer(latest.current, action);
    dispatch(action);
  };
  const debouncer = useMemo(() => createDebouncer(PORT_CHECK_DELAY_MS), []);

  // Set by the start-up once its poller runs.
  const poller = useRef(null);
  const showStatus = (answer) => send(statusRead(answer));
  // After a press: a running service that does not answer yet is asked again soon.
  const showPressed = (answer) => {
    showStatus(answer);
    if (answer?.running && !answer?.local_accessible) poller.current?.soon(POLL_UNREACHABLE_MS);
  };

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
    poller,
    onRunning: onStarted,
  });
  // A check still waiting belongs to the page and the host that scheduled it.
  useEffect(() => () => debouncer.cancel(), [host, debouncer]);

  // The text stays as typed; only a port in range is checked.
  const onPortInput = (e) => {
    const text = e.currentTarget.value;
    send(portTyped(text));
    const value = parsePort(text);
    if (value === null) {
      debouncer.cancel();
      return;
    }
    debouncer.schedule(() => {
      if (!latest.current.status.running) checkPort(value);
    });
  };

  const onPortBlur = async () => {
    const { portCheck } = latest.current;
    if (portCheck === 'invalid') return;
    if (portCheck === 'unavailable') {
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
      onStarted(latest.current.port);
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
      showPressed(await host.getServiceStatus());
    } catch (error) {
      console.error(running ? T.logStopFailed : T.logStatusFailed, error);
    } finally {
      send(pressEnded());
    }
  };

  return {
    status: state.status,
    port: state.port,
    portText: state.portText,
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
