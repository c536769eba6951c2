import { T } from '../texts.js';

// What the running service was started with, and whether changes since then wait for a restart.
export function RunningInfo({ provider, changed }) {
  return (
    <div class="mt-3 flex flex-wrap items-center gap-x-4 gap-y-1 text-sm" data-testid="running-info">
      {provider && (
        <span>
          <span class="text-base-content/60">{T.runningWith}: </span>
          <span class="font-medium">{provider.name || provider.model}</span>
          <span class="text-base-content/60"> · {T.runningModel}: </span>
          <span class="font-mono">{provider.model}</span>
          {provider.ocr_model && provider.ocr_model !== provider.model && (
            <>
              <span class="text-base-content/60"> · {T.runningOcrModel}: </span>
              <span class="font-mono">{provider.ocr_model}</span>
            </>
          )}
        </span>
      )}
      {changed && (
        <span role="status" class="badge badge-warning badge-soft">
          {T.restartNeeded}
        </span>
      )}
    </div>
  );
}
