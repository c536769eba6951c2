import { useEffect, useRef, useState } from 'preact/hooks';
import { T } from '../texts.js';

// How long a copy button says it copied.
export const COPIED_MS = 2000;

// Copies text to the clipboard; `copied` is true for a moment after a copy succeeded.
export function useCopy() {
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async (text) => {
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
  return { copied, copy };
}
