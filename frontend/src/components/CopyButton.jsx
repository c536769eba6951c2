import { useEffect, useRef, useState } from 'preact/hooks';
import { T } from '../texts.js';
import { CheckIcon, CopyIcon } from './icons.jsx';

export const COPIED_MS = 2000;

export function CopyButton({ text, tip }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error(T.logCopyFailed, error);
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <span class="tooltip" data-tip={tip}>
      <button type="button" class="btn btn-ghost btn-xs btn-square" aria-label={tip} onClick={copy}>
        {copied ? <CheckIcon /> : <CopyIcon />}
      </button>
    </span>
  );
}
