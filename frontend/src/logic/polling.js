export const POLL_SLOW_MS = 30_000;
export const POLL_FAST_MS = 3_000;
// A running service that does not answer its own address is asked again soon: right after a
// start the first probe may come before the listener is seen.
export const POLL_UNREACHABLE_MS = 1_000;

// How long to wait after a status answer before asking again.
export function nextPollDelay(answer) {
  if (answer?.running) return answer.local_accessible ? POLL_SLOW_MS : POLL_UNREACHABLE_MS;
  return POLL_FAST_MS;
}

// The status polling chain. Each tick queries twice: the first answer is shown, the second
// decides the next delay, which counts from the end of the tick. `soon` moves the next tick.
export function createStatusPoller({ query, show, onError }) {
  let timer = null;
  let stopped = false;

  const schedule = (delayMs) => {
    clearTimeout(timer);
    if (!stopped) timer = setTimeout(tick, delayMs);
  };

  async function tick() {
    timer = null;
    let next = POLL_FAST_MS;
    try {
      const first = await query();
      if (stopped) return;
      show(first);
      next = nextPollDelay(await query());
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
    soon(delayMs) {
      if (timer !== null) schedule(delayMs);
    },
    stop() {
      stopped = true;
      clearTimeout(timer);
      timer = null;
    },
  };
}
