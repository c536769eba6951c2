import { useRef, useState } from 'preact/hooks';
import { errorText } from '../host.js';
import { T } from '../texts.js';

// What the model list depends on: asking again makes sense only when one of these changed.
const askedFor = (provider) =>
  JSON.stringify([provider.type, provider.api_key, provider.base_url, provider.headers]);

// The provider's model ids for the editor's suggestions: { state: 'idle' | 'loading' | 'ready'
// | 'failed', ids, error }. load(provider) asks the host unless it already answered for the same
// address, key and headers; only the latest question's answer counts.
export function useModelList(listModels) {
  const [models, setModels] = useState({ state: 'idle', ids: [], error: '' });
  const last = useRef(null);

  const load = async (provider) => {
    const key = askedFor(provider);
    if (last.current === key) return;
    last.current = key;
    setModels((m) => ({ ...m, state: 'loading', error: '' }));
    try {
      const ids = await listModels(provider);
      if (last.current !== key) return;
      setModels({ state: 'ready', ids: Array.isArray(ids) ? ids : [], error: '' });
    } catch (error) {
      if (last.current !== key) return;
      console.error(T.logModelsFailed, error);
      setModels({ state: 'failed', ids: [], error: errorText(error) });
    }
  };
  return { state: models, load };
}
