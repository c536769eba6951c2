// One run of the console as a value, changed only by the actions below; times are milliseconds
// from the page's clock, handed in.

export const IDLE_RUN = Object.freeze({
  // 'idle', 'running', then 'done', 'failed' or 'stopped'.
  phase: 'idle',
  streaming: false,
  reasoning: '',
  content: '',
  fragments: 0,
  startedAt: 0,
  firstAt: null,
  endedAt: null,
  // { status, text }: status is the HTTP status, or null for an error event of a stream.
  error: null,
  // The one-shot reply as received.
  reply: null,
});

export const began = (now, streaming) => ({ type: 'began', now, streaming });
export const fragment = (kind, text, now) => ({ type: 'fragment', kind, text, now });
export const finished = (now) => ({ type: 'finished', now });
export const replied = (reply, now) => ({ type: 'replied', reply, now });
export const failed = (status, text, now) => ({ type: 'failed', status, text, now });
export const stopped = (now) => ({ type: 'stopped', now });

const ended = (run, now, change) => (run.phase === 'running' ? { ...run, ...change, endedAt: now } : run);

export function runReducer(run, action) {
  switch (action.type) {
    case 'began':
      return { ...IDLE_RUN, phase: 'running', streaming: action.streaming, startedAt: action.now };
    case 'fragment': {
      if (run.phase !== 'running') return run;
      const key = action.kind === 'reasoning' ? 'reasoning' : 'content';
      return {
        ...run,
        [key]: run[key] + action.text,
        fragments: run.fragments + 1,
        firstAt: run.firstAt ?? action.now,
      };
    }
    case 'finished':
      return ended(run, action.now, { phase: 'done' });
    case 'replied':
      return ended(run, action.now, { phase: 'done', reply: action.reply });
    case 'failed':
      return ended(run, action.now, { phase: 'failed', error: { status: action.status, text: action.text } });
    case 'stopped':
      return ended(run, action.now, { phase: 'stopped' });
    default:
      return run;
  }
}

// The action for one event of a streamed reply: a fragment, the end, or the error event.
export function streamEvent(data, now) {
  if (data === '[DONE]') return finished(now);
  let event;
  try {
    event = JSON.parse(data);
  } catch {
    return null;
  }
  if (event?.type === 'error') return failed(null, event.text ?? '', now);
  if (event?.type === 'content' || event?.type === 'reasoning') return fragment(event.type, event.text ?? '', now);
  return null;
}

// The text of an error reply: its "error" field, else the body as it came.
export function errorReplyText(body) {
  try {
    const parsed = JSON.parse(body);
    if (typeof parsed?.error === 'string') return parsed.error;
  } catch {
    // not JSON: shown as it is
  }
  return body;
}

// The main text of a one-shot reply of the given shape.
export function replyText(reply, shape) {
  if (!reply || typeof reply !== 'object') return '';
  if (shape === 'topic') return reply.topic ?? '';
  return reply.text ?? '';
}

// The pairing reply's questions and answers side by side: block n of one with block n of the
// other, blocks separated by an empty line.
export function pairRows(reply) {
  const blocks = (text) => (text ?? '').split(/\n[ \t]*\n/).map((b) => b.trim()).filter(Boolean);
  const topics = blocks(reply?.topic);
  const answers = blocks(reply?.answer);
  const rows = [];
  for (let i = 0; i < Math.max(topics.length, answers.length); i++) {
    rows.push({ topic: topics[i] ?? '', answer: answers[i] ?? '' });
  }
  return rows;
}

// Seconds with one decimal, for the figures under the answer.
export const seconds = (ms) => (ms / 1000).toFixed(1);
