import { useEffect, useRef, useState } from 'preact/hooks';
import { T } from '../../texts.js';
import { COPIED_MS } from '../CopyButton.jsx';

// A labelled button that copies `text()` and says so for a moment.
export function CopyTextButton({ label, text, disabled }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text());
    } catch (error) {
      console.error(T.logCopyFailed, error);
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button type="button" class="btn btn-ghost btn-sm" disabled={disabled} onClick={copy}>
      {copied ? T.console.copied : label}
    </button>
  );
}
