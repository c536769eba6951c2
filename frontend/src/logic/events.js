export const MAX_EVENTS = 100;

// Newest first, the last MAX_EVENTS.
export function withEvent(events, event) {
  return [event, ...events].slice(0, MAX_EVENTS);
}

// A failure opens the events pane.
export const opensPane = (event) => event?.level === 'error';

const LEVEL_TONES = {
  error: 'text-error',
  warn: 'text-warning',
  info: 'text-info',
  debug: 'text-base-content/50',
};

export function levelTone(level) {
  return LEVEL_TONES[level] ?? LEVEL_TONES.debug;
}
