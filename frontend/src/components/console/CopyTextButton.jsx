import { useCopy } from '../../state/useCopy.js';
import { T } from '../../texts.js';

// A labelled button that copies `text()` and says so for a moment.
export function CopyTextButton({ label, text, disabled }) {
  const { copied, copy } = useCopy();
  return (
    <button type="button" class="btn btn-ghost btn-sm" disabled={disabled} onClick={() => copy(text())}>
      {copied ? T.console.copied : label}
    </button>
  );
}
