export const DEFAULT_PORT = 8080;
export const PORT_CHECK_DELAY_MS = 500;

// The port field's text as an accepted port, or null when it is not all digits or out of range.
export function parsePort(text) {
  const digits = String(text).trim();
  if (!/^\d+$/.test(digits)) return null;
  const value = Number(digits);
  return value >= 1 && value <= 65535 ? value : null;
}

// The port a loaded configuration names: its server_port, or the default when 0 or absent.
export function configuredPort(config) {
  const port = config?.server_port;
  return Number.isInteger(port) && port > 0 ? port : DEFAULT_PORT;
}

// One waiting check at a time: scheduling again replaces the check still waiting.
export function createDebouncer(delayMs) {
  let timer = null;
  return {
    schedule(fn) {
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        fn();
      }, delayMs);
    },
    cancel() {
      clearTimeout(timer);
      timer = null;
    },
  };
}
