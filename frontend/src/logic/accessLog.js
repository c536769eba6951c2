export const MAX_ENTRIES = 200;
export const END_SLACK_PX = 10;

export function withEntry(entries, record) {
  const next = [...entries, record];
  return next.length > MAX_ENTRIES ? next.slice(next.length - MAX_ENTRIES) : next;
}

// Whether a scroll box shows the end of its content, to within the slack.
export function isAtEnd({ scrollHeight, scrollTop, clientHeight }) {
  return scrollHeight - scrollTop - clientHeight < END_SLACK_PX;
}

const METHOD_TONES = {
  GET: 'text-blue-500',
  POST: 'text-green-500',
  PUT: 'text-yellow-500',
  DELETE: 'text-red-500',
};
const MUTED_TONE = 'text-base-content/50';

export function methodTone(method) {
  return METHOD_TONES[method] ?? MUTED_TONE;
}

// A record failed when its status says so, or when a streamed reply ended with an error event
// (status 200 with an error text).
export const isFailed = (record) => record.status >= 400 || Boolean(record.error);

// Records whose path or status contains the filter text (all of them for an empty filter).
export function matchesFilter(record, filter) {
  const wanted = filter.trim().toLowerCase();
  if (!wanted) return true;
  return record.path.toLowerCase().includes(wanted) || String(record.status).includes(wanted);
}

export function statusTone(status) {
  if (status >= 400) return 'text-error';
  if (status >= 300) return 'text-warning';
  if (status >= 200) return 'text-success';
  return MUTED_TONE;
}
