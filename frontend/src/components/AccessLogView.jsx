import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { isAtEnd, methodTone, statusTone, withEntry } from '../logic/accessLog.js';
import { T } from '../texts.js';

function AccessLogLine({ record }) {
  return (
    <li class="flex items-center gap-2 whitespace-nowrap">
      <span class="shrink-0 text-base-content/45">[{record.time}]</span>
      <span class={`w-12 shrink-0 font-bold ${methodTone(record.method)}`}>{record.method}</span>
      <span class={`w-10 shrink-0 font-bold ${statusTone(record.status)}`}>{record.status}</span>
      <span class="shrink-0 text-base-content/65">{record.duration}</span>
      <span class="min-w-0 flex-1 truncate" title={record.path}>
        {record.path}
      </span>
      <span class="shrink-0 text-base-content/45">{record.client_ip}</span>
    </li>
  );
}

// The live list of handled requests; it lives while the service runs.
export function AccessLogView({ subscribe }) {
  const [entries, setEntries] = useState([]);
  const [autoScroll, setAutoScroll] = useState(true);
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

  return (
    <div class="mt-4" data-testid="access-log">
      <div class="flex items-center justify-between">
        <h3 class="text-sm font-bold">{T.accessLogTitle}</h3>
        <div class="flex items-center gap-3">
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
        {entries.length === 0 ? (
          <div class="flex h-full items-center justify-center text-base-content/40">{T.waiting}</div>
        ) : (
          <ul class="space-y-1">
            {entries.map((entry) => (
              <AccessLogLine key={entry.key} record={entry.record} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
