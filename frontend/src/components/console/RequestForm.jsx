import { OPERATIONS, canAnswerOnce, canStream } from '../../logic/console/endpoints.js';
import { T } from '../../texts.js';
import { CopyTextButton } from './CopyTextButton.jsx';
import { FieldControl } from './FieldControl.jsx';

const C = T.console;

// The operation, exactly its fields, and the buttons that run or copy the request.
export function RequestForm({ form, catalogue, running, onRun, onStop, curl, json }) {
  const { op, values, streaming } = form;
  return (
    <form class="flex min-w-0 flex-col gap-2" aria-label={C.title} onSubmit={(e) => e.preventDefault()}>
      <div class="flex items-end gap-2">
        <div class="form-control flex-1">
          <label for="console-operation" class="label py-0.5 text-xs">
            {C.operationLabel}
          </label>
          <select
            id="console-operation"
            class="select select-sm w-full"
            value={op.id}
            onChange={(e) => form.choose(e.currentTarget.value)}
          >
            {OPERATIONS.map(({ id, label }) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </div>
        {canStream(op) && canAnswerOnce(op) && (
          <label class="label cursor-pointer gap-1 pb-1 text-xs">
            <input
              type="checkbox"
              class="toggle toggle-sm toggle-primary"
              checked={streaming}
              onChange={(e) => form.setStreaming(e.currentTarget.checked)}
            />
            {C.stream}
          </label>
        )}
      </div>
      {op.fields.map((spec) => (
        <FieldControl
          key={`${op.id}-${spec.name}`}
          spec={spec}
          value={values[spec.name] ?? ''}
          onChange={(value) => form.set(spec.name, value)}
          catalogue={catalogue}
        />
      ))}
      {/* Only a warning: a run without them shows the service's own refusal, which is worth seeing. */}
      {form.missing.length > 0 && <p class="text-xs text-warning">{C.missing(form.missing)}</p>}
      <div class="flex flex-wrap items-center gap-1 pt-1">
        {/* Two elements, not one that changes: a click must not land on the button it turned into. */}
        {running ? (
          <button key="stop" type="button" class="btn btn-error btn-sm" onClick={onStop}>
            {C.stop}
          </button>
        ) : (
          <button key="run" type="button" class="btn btn-primary btn-sm" onClick={onRun}>
            {C.run}
          </button>
        )}
        <CopyTextButton label={C.copyCurl} text={curl} />
        <CopyTextButton label={C.copyJson} text={json} />
      </div>
    </form>
  );
}
