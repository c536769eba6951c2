import { canPress } from '../state/serviceState.js';
import { T } from '../texts.js';

// The four looks: the action under way decides first, then the service status.
function look(action, running) {
  if (action === 'starting') return { busy: true, text: T.starting, tone: 'btn-success' };
  if (action === 'stopping') return { busy: true, text: T.stopping, tone: 'btn-error' };
  if (running) return { busy: false, text: T.stop, tone: 'btn-error' };
  return { busy: false, text: T.start, tone: 'btn-success' };
}

export function StartStopButton({ action, running, canRun, onPress }) {
  const { busy, text, tone } = look(action, running);
  const busyLook =
    tone === 'btn-success'
      ? 'disabled:bg-success! disabled:text-success-content!'
      : 'disabled:bg-error! disabled:text-error-content!';
  return (
    <button
      type="button"
      class={`btn btn-lg min-w-28 flex-nowrap whitespace-nowrap shadow-md ${tone} ${busy ? `${busyLook} disabled:opacity-80` : ''}`}
      disabled={!canPress({ action, running, canRun })}
      onClick={onPress}
    >
      {busy && <span class="loading loading-spinner loading-sm" />}
      {text}
    </button>
  );
}
