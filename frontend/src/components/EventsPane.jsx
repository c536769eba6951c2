import { useEffect, useRef, useState } from 'preact/hooks';
import { levelTone, opensPane, withEvent } from '../logic/events.js';
import { T } from '../texts.js';

// The host's `log` events (start, stop, failures, provider choice), newest first. Folded until
// the user opens it or a failure arrives.
export function EventsPane({ subscribe }) {
  const [events, setEvents] = useState([]);
  const [open, setOpen] = useState(false);
  const arrivals = useRef(0);

  useEffect(
    () =>
      subscribe('log', (event) => {
        arrivals.current += 1;
        const entry = { key: arrivals.current, event };
        setEvents((list) => withEvent(list, entry));
        if (opensPane(event)) setOpen(true);
      }),
    [subscribe],
  );

  return (
    <details
      class="collapse-arrow collapse mt-6 bg-base-100 shadow-xl"
      open={open}
      onToggle={(e) => setOpen(e.currentTarget.open)}
      data-testid="events-pane"
    >
      <summary class="collapse-title px-6 text-lg font-semibold">
        {T.eventsTitle}
        {events.length > 0 && <span class="badge badge-ghost badge-sm ml-2">{events.length}</span>}
      </summary>
      <div class="collapse-content px-6">
        {events.length === 0 ? (
          <p class="text-sm text-base-content/50">{T.eventsEmpty}</p>
        ) : (
          <ul class="max-h-60 space-y-1 overflow-y-auto font-mono text-xs" data-testid="events-list">
            {events.map(({ key, event }) => (
              <li key={key} class="flex gap-2">
                <span class="shrink-0 text-base-content/45">[{event.time}]</span>
                <span class={`w-10 shrink-0 font-bold uppercase ${levelTone(event.level)}`}>
                  {event.level}
                </span>
                <span class={`min-w-0 break-all ${event.level === 'error' ? 'text-error' : ''}`}>
                  {event.message}
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </details>
  );
}
