import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../host.js';
import { DEFAULT_SETTINGS, generateAccessKey } from '../logic/access.js';
import { T } from '../texts.js';

// The service settings: read once, and stored whole with each change. A change shows at once
// and is taken back when the host refuses it (the reason goes to onNotice). Turning the key on
// without one makes one. The key itself is never written to the console.
export function useSettings(host, { onNotice }) {
  const [settings, setSettings] = useState(DEFAULT_SETTINGS);
  const latest = useRef(DEFAULT_SETTINGS);
  const show = (next) => {
    latest.current = next;
    setSettings(next);
  };

  useEffect(() => {
    let live = true;
    host
      .getSettings()
      .then((answer) => live && show({ ...DEFAULT_SETTINGS, ...answer }))
      .catch((error) => console.error(T.logSettingsLoadFailed, error));
    return () => {
      live = false;
    };
  }, [host]);

  const save = async (change) => {
    const before = latest.current;
    const next = { ...before, ...change };
    if (next.api_key_required && !next.access_key) next.access_key = generateAccessKey();
    show(next);
    try {
      await host.saveSettings(next);
      console.log(T.logSettingsSaved);
    } catch (error) {
      console.error(T.logSettingsSaveFailed, error);
      show(before);
      onNotice(T.alertSettingsSaveFailed + errorText(error));
    }
  };

  return {
    settings,
    save,
    regenerateKey: () => save({ access_key: generateAccessKey() }),
  };
}
