import { T } from '../texts.js';
import { Dot } from './Dot.jsx';

// The port field with its check: a dot for the last result while stopped, a spinner while a
// check is under way.
export function PortField({ port, check, pending, running, onInput, onBlur }) {
  const unavailable = check === 'unavailable';
  return (
    <div class="flex h-9 items-center gap-2">
      <input
        type="number"
        min="1"
        max="65535"
        aria-label={T.portLabel}
        class={`input input-sm w-24 font-mono ${unavailable ? 'input-error' : ''}`}
        value={port}
        disabled={running}
        onInput={onInput}
        onBlur={onBlur}
      />
      {!running && check !== 'none' && (
        <Dot
          tone={unavailable ? 'bg-error' : 'bg-success'}
          tip={unavailable ? T.portTaken : T.portAvailable}
        />
      )}
      {pending && <span class="loading loading-spinner loading-xs text-base-content/50" />}
    </div>
  );
}
