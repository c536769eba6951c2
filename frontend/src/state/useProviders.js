import { useState } from 'preact/hooks';
import { errorText } from '../host.js';
import {
  newWorkingCopy,
  withDefault,
  withSaved,
  withoutKeyMark,
  withoutProvider,
} from '../logic/providers.js';
import { T } from '../texts.js';
import { useRefState } from './useRefState.js';

// The provider list and the editor. Every change is shown at once and then sent to the host as
// the whole list; the shown list is never taken back. What the user must be told goes to
// onNotice as text.
export function useProviders(host, { onNotice }) {
  const [providers, setProviders, providersRef] = useRefState([]);
  // The working copy of the open editor, or null while it is closed.
  const [editor, setEditor] = useState(null);

  const store = (list, failureLog) => {
    setProviders(list);
    return host.saveProviders(list).then(
      () => console.log(T.logProvidersSaved, list.length),
      (error) => {
        console.error(failureLog, error);
        throw error;
      },
    );
  };

  return {
    providers,
    editor,
    load: setProviders,
    current: () => providersRef.current,
    openNew: () => setEditor(newWorkingCopy()),
    openEdit: (provider) => setEditor({ ...provider }),
    closeEditor: () => setEditor(null),
    test: (copy) => host.testProvider(copy),
    cancelTest: () => host.cancelTest().catch((error) => console.error(T.logCancelFailed, error)),
    async save(copy) {
      try {
        await store(withSaved(providersRef.current, withoutKeyMark(copy)), T.logProvidersSaveFailed);
      } catch (error) {
        onNotice(T.alertSaveFailed + errorText(error));
      }
      setEditor(null);
    },
    remove(id) {
      store(withoutProvider(providersRef.current, id), T.logDeleteSaveFailed).catch(() => {});
    },
    makeDefault(id) {
      store(withDefault(providersRef.current, id), T.logDefaultSaveFailed).catch(() => {});
    },
  };
}
