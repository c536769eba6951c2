import { DEFAULT_PORT, parsePort } from '../logic/port.js';

// The service card's state as one value, changed only by the actions below.

export const STOPPED = {
  running: false,
  url: '',
  lan_url: '',
  local_accessible: false,
  lan_accessible: false,
};

export const INITIAL_SERVICE = {
  status: STOPPED,
  // The last accepted port, and the field's text as typed.
  port: DEFAULT_PORT,
  portText: String(DEFAULT_PORT),
  // 'none' until the first check answers, then 'available' or 'unavailable'; 'invalid' while the
  // text is no port at all (then nothing is checked or saved).
  portCheck: 'none',
  // Checks still waiting for their answer; they may overlap while the user types.
  checksPending: 0,
  // 'idle', or the press under way: 'starting' or 'stopping'.
  action: 'idle',
  // The host's text of the last refused start while its dialog is open, else null.
  failure: null,
};

// A status answer as the card shows it: every field present, the flags true or false.
function toStatus(answer) {
  return {
    running: Boolean(answer?.running),
    url: answer?.url ?? '',
    lan_url: answer?.lan_url ?? '',
    local_accessible: Boolean(answer?.local_accessible),
    lan_accessible: Boolean(answer?.lan_accessible),
  };
}

// Start and stop admit one press at a time.
export const isIdle = (state) => state.action === 'idle';

// Stop is always offered while the service runs; start needs an enabled provider.
export const canPress = ({ action, running, canRun }) => action === 'idle' && (running || canRun);

export const statusRead = (answer) => ({ type: 'statusRead', answer });
export const portSet = (port) => ({ type: 'portSet', port });
export const portTyped = (text) => ({ type: 'portTyped', text });
export const checkBegan = () => ({ type: 'checkBegan' });
export const checkEnded = (available) => ({ type: 'checkEnded', available });
export const pressBegan = () => ({ type: 'pressBegan' });
export const pressEnded = () => ({ type: 'pressEnded' });
export const startFailed = (text) => ({ type: 'startFailed', text });
export const failureClosed = () => ({ type: 'failureClosed' });

export function serviceReducer(state, action) {
  switch (action.type) {
    case 'statusRead':
      return { ...state, status: toStatus(action.answer) };
    case 'portSet':
      return { ...state, port: action.port, portText: String(action.port) };
    case 'portTyped': {
      const port = parsePort(action.text);
      if (port === null) return { ...state, portText: action.text, portCheck: 'invalid' };
      const portCheck = state.portCheck === 'invalid' ? 'none' : state.portCheck;
      return { ...state, port, portText: action.text, portCheck };
    }
    case 'checkBegan':
      return { ...state, checksPending: state.checksPending + 1 };
    case 'checkEnded': {
      // A check that ends after the text stopped being a port does not colour it.
      const answered = action.available ? 'available' : 'unavailable';
      const portCheck = state.portCheck === 'invalid' ? 'invalid' : answered;
      return { ...state, portCheck, checksPending: state.checksPending - 1 };
    }
    case 'pressBegan':
      if (!isIdle(state)) return state;
      return { ...state, action: state.status.running ? 'stopping' : 'starting' };
    case 'pressEnded':
      return { ...state, action: 'idle' };
    case 'startFailed':
      return { ...state, failure: action.text };
    case 'failureClosed':
      return { ...state, failure: null };
    default:
      return state;
  }
}
