import { isSecretHeader } from '../logic/providers.js';
import { T } from '../texts.js';

const BLANK = { name: '', value: '' };

// Editable name/value rows of the provider's extra headers.
export function HeaderRows({ rows, onChange }) {
  const change = (index, key) => (e) => {
    const text = e.currentTarget.value;
    onChange(rows.map((row, i) => (i === index ? { ...row, [key]: text } : row)));
  };
  return (
    <fieldset class="sm:col-span-2" data-testid="header-rows">
      <legend class="mb-1.5 text-sm font-medium">{T.fieldHeaders}</legend>
      <div class="space-y-2">
        {rows.map((row, index) => (
          <div key={index} class="flex gap-2">
            <input
              class="input input-sm w-2/5 font-mono"
              placeholder={T.headerName}
              aria-label={`${T.headerName} ${index + 1}`}
              value={row.name}
              onInput={change(index, 'name')}
            />
            <input
              type={isSecretHeader(row.name) ? 'password' : 'text'}
              class="input input-sm flex-1 font-mono"
              placeholder={T.headerValue}
              aria-label={`${T.headerValue} ${index + 1}`}
              autocomplete="off"
              value={row.value}
              onInput={change(index, 'value')}
            />
            <button
              type="button"
              class="btn btn-ghost btn-sm btn-square text-error"
              aria-label={T.headerRemove}
              title={T.headerRemove}
              onClick={() => onChange(rows.filter((_, i) => i !== index))}
            >
              ✕
            </button>
          </div>
        ))}
      </div>
      <button
        type="button"
        class="btn btn-ghost btn-xs mt-1"
        onClick={() => onChange([...rows, { ...BLANK }])}
      >
        {T.headerAdd}
      </button>
      <p class="mt-1 text-xs text-base-content/50">{T.headersHint}</p>
    </fieldset>
  );
}
