export const POLL_SLOW_MS = 30_000;
export const POLL_FAST_MS = 3_000;

// The status polling chain. Each tick queries twice: the first answer is shown, the second
// decides the next delay, which counts from the end of the tick.
export function createStatusPoller({ query, show, onError }) {
  let timer = null;
  let stopped = false;

  const schedule = (delayMs) => {
    if (!stopped) timer = setTimeout(tick, delayMs);
  };

  async function tick() {
    timer = null;
    let next = POLL_FAST_MS;
    try {
      const first = await query();
      if (stopped) return;
      show(first);
      const second = await query();
      if (second?.running && second?.local_accessible) next = POLL_SLOW_MS;
    } catch (error) {
      onError?.(error);
    }
    schedule(next);
  }

  return {
    start(firstDelayMs = POLL_SLOW_MS) {
      stopped = false;
      schedule(firstDelayMs);
    },
    stop() {
      stopped = true;
      clearTimeout(timer);
      timer = null;
    },
  };
}
