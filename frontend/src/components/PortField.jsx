import { T } from '../texts.js';
import { Dot } from './Dot.jsx';

// The port field with its check: a dot for the last result while stopped, a spinner while a
// check is under way, and the range rule while the text is no port.
export function PortField({ text, check, pending, running, onInput, onBlur }) {
  const invalid = check === 'invalid';
  const unavailable = check === 'unavailable';
  return (
    <div class="flex h-9 items-center gap-2">
      <input
        type="number"
        min="1"
        max="65535"
        aria-label={T.portLabel}
        aria-invalid={invalid || unavailable}
        class={`input input-sm w-24 font-mono ${invalid || unavailable ? 'input-error' : ''}`}
        value={text}
        disabled={running}
        onInput={onInput}
        onBlur={onBlur}
      />
      {!running && invalid && (
        <span role="alert" class="text-xs text-error">
          {T.portOutOfRange}
        </span>
      )}
      {!running && (check === 'available' || unavailable) && (
        <Dot
          tone={unavailable ? 'bg-error' : 'bg-success'}
          tip={unavailable ? T.portTaken : T.portAvailable}
        />
      )}
      {pending && <span class="loading loading-spinner loading-xs text-base-content/50" />}
    </div>
  );
}
