import { T } from '../texts.js';

// Under the provider list: whether a failed call moves on to the next enabled provider.
export function FallbackToggle({ enabled, onChange }) {
  return (
    <label class="label mt-4 cursor-pointer justify-start gap-2 text-sm text-base-content">
      <input
        type="checkbox"
        class="checkbox checkbox-sm"
        checked={enabled}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      {T.fallbackLabel}
    </label>
  );
}
