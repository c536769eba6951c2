import { T } from '../texts.js';
import { VIEWS } from '../views.js';

// Fixed when the page is built: UTC date, "T", hours and minutes.
const BUILD_STAMP = __BUILD_STAMP__;

export function TopBar({ view, onSelect }) {
  return (
    <header class="navbar sticky top-0 z-10 gap-6 bg-base-100 px-6 shadow-lg">
      <span class="text-2xl font-bold tracking-tight">{T.product}</span>
      <nav role="tablist" aria-label={T.viewsLabel} class="tabs tabs-box flex-1 bg-transparent">
        {VIEWS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={id === view}
            class={`tab ${id === view ? 'tab-active' : ''}`}
            onClick={() => onSelect(id)}
          >
            {label}
          </button>
        ))}
      </nav>
      <span class="font-mono text-xs opacity-40" data-testid="build-stamp">
        {BUILD_STAMP}
      </span>
    </header>
  );
}
