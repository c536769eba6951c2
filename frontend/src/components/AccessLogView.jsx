import { Component } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  isAtEnd,
  isFailed,
  matchesFilter,
  methodTone,
  statusTone,
  withEntry,
} from '../logic/accessLog.js';
import { T } from '../texts.js';

// One request. A failed stream shows red with its error on hover; an error reply's body opens
// under the line.
function AccessLogLineBody({ record }) {
  const [open, setOpen] = useState(false);
  const failed = isFailed(record);
  const streamFailed = failed && record.status < 400;
  const tone = streamFailed ? 'text-error' : statusTone(record.status);
  return (
    <li data-failed={failed || undefined}>
      <div class="flex items-center gap-2 whitespace-nowrap">
        <span class="shrink-0 text-base-content/45">[{record.time}]</span>
        <span class={`w-16 shrink-0 font-bold ${methodTone(record.method)}`}>{record.method}</span>
        <span
          class={`w-10 shrink-0 font-bold ${tone}`}
          title={streamFailed ? `${T.streamFailed}: ${record.error}` : undefined}
        >
          {record.status}
        </span>
        <span class="shrink-0 text-base-content/65">{record.duration}</span>
        <span class="min-w-0 flex-1 truncate" title={record.path}>
          {record.path}
        </span>
        <span class="shrink-0 text-base-content/45">{record.client_ip}</span>
        {record.error ? (
          <button
            type="button"
            class="btn btn-ghost btn-xs h-5 min-h-0 w-5 shrink-0 px-0 text-error"
            aria-label={T.showError}
            aria-expanded={open}
            title={T.showError}
            onClick={() => setOpen(!open)}
          >
            {open ? '▾' : '▸'}
          </button>
        ) : (
          <span class="w-5 shrink-0" />
        )}
      </div>
      {open && (
        <pre class="mt-1 ml-4 whitespace-pre-wrap break-all rounded bg-base-100 p-2 text-error">
          {record.error}
        </pre>
      )}
    </li>
  );
}

// A line never changes once shown, so a new arrival draws only itself.
class AccessLogLine extends Component {
  shouldComponentUpdate(next) {
    return next.record !== this.props.record;
  }

  render() {
    return <AccessLogLineBody record={this.props.record} />;
  }
}

// The live list of handled requests; it lives while the service runs.
export function AccessLogView({ subscribe }) {
  const [entries, setEntries] = useState([]);
  const [autoScroll, setAutoScroll] = useState(true);
  const [filter, setFilter] = useState('');
  const box = useRef(null);
  const arrivals = useRef(0);

  useEffect(
    () =>
      subscribe('access_log', (record) => {
        arrivals.current += 1;
        const entry = { key: arrivals.current, record };
        setEntries((list) => withEntry(list, entry));
      }),
    [subscribe],
  );

  useLayoutEffect(() => {
    if (autoScroll && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [entries, autoScroll]);

  const shown = entries.filter((entry) => matchesFilter(entry.record, filter));
  return (
    <div class="mt-4" data-testid="access-log">
      <div class="flex flex-wrap items-center justify-between gap-2">
        <h3 class="text-sm font-bold">{T.accessLogTitle}</h3>
        <div class="flex items-center gap-3">
          <input
            type="search"
            class="input input-xs w-44"
            placeholder={T.filterPlaceholder}
            aria-label={T.filterLabel}
            value={filter}
            onInput={(e) => setFilter(e.currentTarget.value)}
          />
          <label class="flex cursor-pointer items-center gap-2">
            <span class="text-xs">{T.autoScroll}</span>
            <input
              type="checkbox"
              class="toggle toggle-primary toggle-sm"
              aria-label={T.autoScroll}
              checked={autoScroll}
              onChange={(e) => setAutoScroll(e.currentTarget.checked)}
            />
          </label>
          <button type="button" class="btn btn-ghost btn-xs" onClick={() => setEntries([])}>
            {T.clear}
          </button>
        </div>
      </div>
      <div
        ref={box}
        onScroll={(e) => setAutoScroll(isAtEnd(e.currentTarget))}
        class="mt-2 h-48 overflow-y-auto rounded-box bg-base-300 p-3 font-mono text-xs"
        data-testid="access-log-box"
      >
        {shown.length === 0 ? (
          <div class="flex h-full items-center justify-center text-base-content/40">
            {entries.length === 0 ? T.waiting : T.noMatch}
          </div>
        ) : (
          <ul class="space-y-1">
            {shown.map((entry) => (
              <AccessLogLine key={entry.key} record={entry.record} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
