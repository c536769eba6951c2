import { useState } from 'preact/hooks';

// The page's own notice and question dialogs: at most one of each is open.
export function useDialogs() {
  const [notice, setNotice] = useState(null);
  // { text, onConfirm } while a question waits for its answer.
  const [question, setQuestion] = useState(null);
  return {
    notice,
    question,
    notify: (text) => setNotice(text),
    closeNotice: () => setNotice(null),
    ask: (text, onConfirm) => setQuestion({ text, onConfirm }),
    answer(confirmed) {
      if (confirmed) question?.onConfirm();
      setQuestion(null);
    },
  };
}
