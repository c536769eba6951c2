import { useCopy } from '../state/useCopy.js';
import { CheckIcon, CopyIcon } from './icons.jsx';

export function CopyButton({ text, tip }) {
  const { copied, copy } = useCopy();

  return (
    <span class="tooltip" data-tip={tip}>
      <button type="button" class="btn btn-ghost btn-xs btn-square" aria-label={tip} onClick={() => copy(text)}>
        {copied ? <CheckIcon /> : <CopyIcon />}
      </button>
    </span>
  );
}
