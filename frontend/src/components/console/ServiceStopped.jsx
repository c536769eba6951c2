import { T } from '../../texts.js';

const C = T.console;

// Said in place of the console while the service is not running, with the way to start it.
export function ServiceStopped({ service, canRun }) {
  const busy = service.action !== 'idle';
  return (
    <div role="status" class="flex flex-col items-start gap-3 rounded-box bg-base-200 p-4" data-testid="console-stopped">
      <p class="font-semibold">{C.stoppedTitle}</p>
      <p class="text-sm opacity-80">{canRun ? C.stoppedText : C.noProvider}</p>
      <button type="button" class="btn btn-primary btn-sm" disabled={!canRun || busy} onClick={service.toggle}>
        {busy ? C.starting : C.startService}
      </button>
    </div>
  );
}
