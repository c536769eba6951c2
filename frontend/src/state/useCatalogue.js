import { useEffect, useState } from 'preact/hooks';
import { authHeaders } from '../logic/console/request.js';
import { T } from '../texts.js';

async function getJson(url, key) {
  const response = await fetch(url, { headers: authHeaders(key) });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.json();
}

// The running service's catalogue: subjects and OCR styles once per run, the question types of
// the chosen subject. Empty while the service is stopped.
export function useCatalogue({ base, key, running, discipline }) {
  const [lists, setLists] = useState({ subjects: [], ocrTypes: [], failure: '' });
  const [topicTypes, setTopicTypes] = useState([]);

  useEffect(() => {
    if (!running) return undefined;
    let live = true;
    Promise.all([getJson(`${base}/api/llm/discipline_list`, key), getJson(`${base}/api/llm/ocr_type_list`, key)])
      .then(([subjects, ocrTypes]) => live && setLists({ subjects, ocrTypes, failure: '' }))
      .catch((error) => live && setLists({ subjects: [], ocrTypes: [], failure: T.console.catalogueFailed + error.message }));
    return () => {
      live = false;
    };
  }, [base, key, running]);

  useEffect(() => {
    setTopicTypes([]);
    if (!running || !discipline) return undefined;
    let live = true;
    getJson(`${base}/api/llm/topic_type_list?discipline=${encodeURIComponent(discipline)}`, key)
      .then((types) => live && setTopicTypes(types))
      // Without the list the question type is typed instead of chosen.
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [base, key, running, discipline]);

  return { ...lists, topicTypes };
}
