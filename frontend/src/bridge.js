import { T } from './texts.js';

// The page's link to the host: named calls over POST /bridge/call and host events over the
// server-sent stream of GET /bridge/events, both carrying the token from the address fragment.

const TOKEN_HEADER = 'X-Brisel-Token';
const TOKEN_KEY = 'brisel.token';
const RECONNECT_DELAY_MS = 1000;

// Takes the token from "#token=<hex>" and removes the fragment from the address bar. The token is
// kept for the tab's session so that a reload of the page keeps working.
export function takeToken(win = window) {
  const fromHash = new URLSearchParams(win.location.hash.slice(1)).get('token');
  if (fromHash) {
    win.sessionStorage.setItem(TOKEN_KEY, fromHash);
    win.history.replaceState(null, '', win.location.pathname + win.location.search);
    return fromHash;
  }
  return win.sessionStorage.getItem(TOKEN_KEY) ?? '';
}

// Feeds text chunks of an event stream and hands each complete event to onEvent(name, data).
export function createEventParser(onEvent) {
  let buffer = '';
  let name = '';
  let data = [];
  const line = (text) => {
    if (text === '') {
      if (data.length) onEvent(name || 'message', data.join('\n'));
      name = '';
      data = [];
      return;
    }
    if (text.startsWith(':')) return;
    const colon = text.indexOf(':');
    const field = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? '' : text.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') name = value;
    else if (field === 'data') data.push(value);
  };
  return (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.search(/\r\n|\r|\n/)) >= 0) {
      const breakLength = buffer.startsWith('\r\n', end) ? 2 : 1;
      line(buffer.slice(0, end));
      buffer = buffer.slice(end + breakLength);
    }
  };
}

export function createBridge({ token, fetchImpl = (...a) => fetch(...a), log = console } = {}) {
  async function call(method, ...args) {
    const response = await fetchImpl('/bridge/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      body: JSON.stringify({ method, args }),
    });
    let body;
    try {
      body = await response.json();
    } catch {
      throw new Error(`HTTP ${response.status}`);
    }
    if (body && typeof body.error === 'string') throw new Error(body.error);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return body ? body.result ?? null : null;
  }

  // Delivers the data value of every `event` to fn until the returned function is called;
  // a stream that ends or breaks is opened again while the subscription lasts.
  function subscribe(event, fn) {
    const abort = new AbortController();
    let timer = null;
    const deliver = (name, data) => {
      if (name !== event || abort.signal.aborted) return;
      let value;
      try {
        value = JSON.parse(data);
      } catch {
        return;
      }
      fn(value);
    };
    const connect = async () => {
      try {
        const response = await fetchImpl('/bridge/events', {
          headers: { [TOKEN_HEADER]: token, Accept: 'text/event-stream' },
          signal: abort.signal,
        });
        if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
        const feed = createEventParser(deliver);
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          feed(value);
        }
      } catch (error) {
        if (abort.signal.aborted) return;
        log.warn(T.logEventsDropped, error);
      }
      if (!abort.signal.aborted) timer = setTimeout(connect, RECONNECT_DELAY_MS);
    };
    connect();
    return () => {
      abort.abort();
      clearTimeout(timer);
    };
  }

  return { call, subscribe };
}
