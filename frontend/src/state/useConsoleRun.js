import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { createEventParser } from '../bridge.js';
import { authHeaders } from '../logic/console/request.js';
import { IDLE_RUN, began, errorReplyText, failed, replied, runReducer, stopped, streamEvent } from '../logic/console/run.js';
import { T } from '../texts.js';

const TICK_MS = 100;
const clock = () => performance.now();

// Reads an event stream's body, handing each event's action to send; false when it ended
// without its closing event.
async function readStream(response, send) {
  let closed = false;
  const feed = createEventParser((_name, data) => {
    const action = streamEvent(data, clock());
    if (!action) return;
    if (action.type !== 'fragment') closed = true;
    send(action);
  });
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return closed;
    feed(value);
  }
}

// One call of the service: POSTs the body, then reads the stream or the one reply, and reports
// every step to send as a run action. An abort through `signal` ends it quietly.
export async function performRun({ url, body, key, streaming, signal, send, fetchImpl = fetch }) {
  try {
    const response = await fetchImpl(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...authHeaders(key) },
      body: JSON.stringify(body),
      signal,
    });
    if (!response.ok) {
      send(failed(response.status, errorReplyText(await response.text()), clock()));
      return;
    }
    if (streaming) {
      if (!(await readStream(response, send))) send(failed(null, T.console.streamCut, clock()));
      return;
    }
    send(replied(await response.json(), clock()));
  } catch (error) {
    if (signal?.aborted) return;
    console.error(T.console.logRunFailed, error);
    send(failed(0, T.console.networkError + (error?.message ?? String(error)), clock()));
  }
}

// The console's run: start, 停止 (which aborts the request, so the service ends the model call),
// and a clock that moves while the run lasts.
export function useConsoleRun() {
  const [run, dispatch] = useReducer(runReducer, IDLE_RUN);
  const [now, setNow] = useState(0);
  const abort = useRef(null);

  useEffect(() => {
    if (run.phase !== 'running') return undefined;
    const timer = setInterval(() => setNow(clock()), TICK_MS);
    return () => clearInterval(timer);
  }, [run.phase]);
  useEffect(() => () => abort.current?.abort(), []);

  const start = async ({ url, body, key, streaming }) => {
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    const send = (action) => {
      if (abort.current === controller) dispatch(action);
    };
    dispatch(began(clock(), streaming));
    await performRun({ url, body, key, streaming, signal: controller.signal, send });
  };

  const stop = () => {
    abort.current?.abort();
    abort.current = null;
    dispatch(stopped(clock()));
  };

  return { run, now: run.phase === 'running' ? Math.max(now, run.startedAt) : run.endedAt ?? 0, start, stop };
}
