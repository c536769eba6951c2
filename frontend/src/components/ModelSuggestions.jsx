import { T } from '../texts.js';

// The model ids offered to the model fields, and why there are none when the list failed.
export function ModelSuggestions({ id, models }) {
  return (
    <>
      <datalist id={id}>
        {models.ids.map((model) => (
          <option key={model} value={model} />
        ))}
      </datalist>
      {models.state === 'loading' && (
        <p class="mt-1 text-xs text-base-content/50">{T.modelsLoading}</p>
      )}
      {models.state === 'failed' && (
        <p role="alert" class="mt-1 text-xs break-all text-warning" data-testid="models-error">
          {models.error}
        </p>
      )}
    </>
  );
}
