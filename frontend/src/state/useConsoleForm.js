import { useState } from 'preact/hooks';
import { findOperation } from '../logic/console/endpoints.js';
import { buildBody, missingFields } from '../logic/console/request.js';

// What the console's form holds: the operation, the values typed so far (kept across operations,
// so a question is typed once), and whether an operation that can stream does.
export function useConsoleForm() {
  const [opId, setOpId] = useState('topic_answer');
  const [values, setValues] = useState({});
  const [streaming, setStreaming] = useState(true);
  const op = findOperation(opId);
  return {
    op,
    values,
    streaming,
    choose: setOpId,
    set: (name, value) => setValues((before) => ({ ...before, [name]: value })),
    setStreaming,
    missing: missingFields(op, values),
    body: buildBody(op, values),
  };
}
