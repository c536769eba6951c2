import { DEFAULT_PORT } from '../logic/port.js';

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
  port: DEFAULT_PORT,
  // 'none' until the first check answers, then 'available' or 'unavailable'.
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

export const statusRead = (answer) => ({ type: 'statusRead', answer });
export const portSet = (port) => ({ type: 'portSet', port });
export const portRefused = () => ({ type: 'portRefused' });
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
      return { ...state, port: action.port };
    case 'portRefused':
      return { ...state, portCheck: 'unavailable' };
    case 'checkBegan':
      return { ...state, checksPending: state.checksPending + 1 };
    case 'checkEnded':
      return {
        ...state,
        portCheck: action.available ? 'available' : 'unavailable',
        checksPending: state.checksPending - 1,
      };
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
