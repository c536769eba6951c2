import { T } from '../texts.js';

// Fixed when the page is built: UTC date, "T", hours and minutes.
const BUILD_STAMP = __BUILD_STAMP__;

export function TopBar() {
  return (
    <header class="navbar sticky top-0 z-10 bg-base-100 px-6 shadow-lg">
      <div class="flex-1">
        <span class="text-2xl font-bold tracking-tight">{T.product}</span>
      </div>
      <span class="font-mono text-xs opacity-40" data-testid="build-stamp">
        {BUILD_STAMP}
      </span>
    </header>
  );
}
