import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../host.js';
import { DEFAULT_PREVIEW, previewArguments, withSubject } from '../logic/prompts/choices.js';

// The preview of what a run sends: the user's choice of subject, operation, site, school level,
// type and question, rendered by the host again whenever the choice or the templates (version)
// change. Only the answer to the latest request is shown.
export function usePreview(host, version) {
  const [choice, setChoice] = useState(DEFAULT_PREVIEW);
  const [result, setResult] = useState(null); // { system, user } or { error }
  const asked = useRef(0);

  useEffect(() => {
    const ticket = ++asked.current;
    host
      .previewPrompts(...previewArguments(choice))
      .then((preview) => ticket === asked.current && setResult(preview))
      .catch((error) => ticket === asked.current && setResult({ error: errorText(error) }));
  }, [host, choice, version]);

  return {
    choice,
    result,
    choose: (field, value) =>
      setChoice((current) => (field === 'discipline' ? withSubject(current, value) : { ...current, [field]: value })),
  };
}
