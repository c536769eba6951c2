import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../host.js';
import { toEditorText } from '../logic/prompts/text.js';
import { T } from '../texts.js';

// The prompt workbench's state: the template list, the open template (its built-in text, its
// override, the text being edited) and a version that grows with every saved or reset override,
// so the preview knows to render again. Save and reset answer with the status line to show, or
// the host's error text (a compile error names its line).
export function usePrompts(host, { onNotice }) {
  const [entries, setEntries] = useState(null);
  const [open, setOpen] = useState(null); // { name, builtin, override } in editor text
  const [draft, setDraft] = useState('');
  const [status, setStatus] = useState(null); // { ok, text }
  const [version, setVersion] = useState(0);
  const opening = useRef(0);

  const loadList = () =>
    host
      .listPrompts()
      .then(setEntries)
      .catch((error) => console.error(T.logPromptsLoadFailed, error));

  useEffect(() => {
    loadList();
  }, [host]);

  const select = async (name) => {
    const ticket = ++opening.current;
    try {
      const texts = await host.readPrompt(name);
      if (ticket !== opening.current) return;
      const builtin = toEditorText(texts.builtin);
      const override = texts.override === null ? null : toEditorText(texts.override);
      setOpen({ name, builtin, override });
      setDraft(override ?? builtin);
      setStatus(null);
    } catch (error) {
      onNotice(T.alertPromptLoadFailed + errorText(error));
    }
  };

  const changed = () => {
    setVersion((v) => v + 1);
    loadList();
  };

  const save = async () => {
    if (!open) return;
    const { name } = open;
    const text = draft;
    try {
      await host.savePrompt(name, text);
      console.log(T.logPromptSaved, name);
      setOpen((current) => (current?.name === name ? { ...current, override: text } : current));
      setStatus({ ok: true, text: T.promptSaved });
      changed();
    } catch (error) {
      setStatus({ ok: false, text: T.alertPromptSaveFailed + errorText(error) });
    }
  };

  const reset = async () => {
    if (!open) return;
    const { name, builtin } = open;
    try {
      await host.resetPrompt(name);
      console.log(T.logPromptReset, name);
      setOpen((current) => (current?.name === name ? { ...current, override: null } : current));
      setDraft(builtin);
      setStatus({ ok: true, text: T.promptResetDone });
      changed();
    } catch (error) {
      setStatus({ ok: false, text: T.alertPromptResetFailed + errorText(error) });
    }
  };

  const saved = open ? (open.override ?? open.builtin) : '';
  return {
    entries,
    open,
    draft,
    edit: setDraft,
    dirty: open !== null && draft !== saved,
    status,
    version,
    select,
    save,
    reset,
  };
}
