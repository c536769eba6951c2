import { T } from '../texts.js';
import { VIEWS } from '../views.js';

// Fixed when the page is built: UTC date, "T", hours and minutes.
const BUILD_STAMP = __BUILD_STAMP__;

export function TopBar({ view, onView }) {
  return (
    <header class="navbar sticky top-0 z-10 gap-6 bg-base-100 px-6 shadow-lg">
      <span class="text-2xl font-bold tracking-tight">{T.product}</span>
      <div role="tablist" aria-label={T.viewsLabel} class="tabs tabs-box tabs-sm">
        {VIEWS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={view === id}
            class={`tab ${view === id ? 'tab-active' : ''}`}
            onClick={() => onView(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <span class="flex-1" />
      <span class="font-mono text-xs opacity-40" data-testid="build-stamp">
        {BUILD_STAMP}
      </span>
    </header>
  );
}
