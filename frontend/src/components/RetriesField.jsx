import { RETRY_CHOICES } from '../logic/providers.js';
import { T } from '../texts.js';

export function RetriesField({ value, onChange }) {
  return (
    <div>
      <label for="provider-retries" class="mb-1.5 block text-sm font-medium">
        {T.fieldRetries}
      </label>
      <select
        id="provider-retries"
        class="select w-full"
        value={String(value)}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      >
        {RETRY_CHOICES.map((n) => (
          <option key={n} value={String(n)}>
            {n}
          </option>
        ))}
      </select>
      <p class="mt-1 text-xs text-base-content/50">{T.retriesHint}</p>
    </div>
  );
}
