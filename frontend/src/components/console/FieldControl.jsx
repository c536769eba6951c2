import { FIELDS } from '../../logic/console/endpoints.js';
import { T } from '../../texts.js';
import { ImageField } from './ImageField.jsx';

const C = T.console;

function Choices({ id, value, onChange, options, blank }) {
  return (
    <select id={id} class="select select-sm w-full" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">{blank}</option>
      {options.map(({ code, name }) => (
        <option key={code} value={code}>
          {name}
        </option>
      ))}
    </select>
  );
}

function TextLine({ id, value, onChange, field }) {
  return (
    <>
      <input
        id={id}
        type="text"
        class="input input-sm w-full"
        placeholder={field.hint ?? ''}
        list={field.options ? `${id}-options` : undefined}
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
      {field.options && (
        <datalist id={`${id}-options`}>
          {field.options.map((option) => (
            <option key={option} value={option} />
          ))}
        </datalist>
      )}
    </>
  );
}

// The control of one request field, by its kind; lists come from the service's catalogue.
function Control({ id, name, value, onChange, catalogue }) {
  const field = FIELDS[name];
  switch (field.kind) {
    case 'subject':
      return (
        <Choices id={id} value={value} onChange={onChange} blank={C.choose}
          options={catalogue.subjects} />
      );
    case 'ocrType':
      return (
        <Choices id={id} value={value} onChange={onChange} blank={C.defaultValue}
          options={catalogue.ocrTypes.filter((t) => t.code !== '')} />
      );
    case 'topicType':
      return catalogue.topicTypes.length ? (
        <Choices id={id} value={value} onChange={onChange} blank={C.optional}
          options={catalogue.topicTypes.map((t) => ({ code: t, name: t }))} />
      ) : (
        <TextLine id={id} value={value} onChange={onChange} field={field} />
      );
    case 'textarea':
      return (
        <textarea id={id} rows={name === 'topic' || name === 'text' ? 4 : 2} class="textarea textarea-sm w-full" value={value}
          onInput={(e) => onChange(e.currentTarget.value)} />
      );
    case 'image':
      return <ImageField id={name} label={field.label} value={value} onChange={onChange} />;
    default:
      return <TextLine id={id} value={value} onChange={onChange} field={field} />;
  }
}

export function FieldControl({ spec, value, onChange, catalogue }) {
  const { name, required, oneOf } = spec;
  const id = `console-${name}`;
  const field = FIELDS[name];
  return (
    <div class="form-control">
      <div class="flex items-baseline gap-2">
        <label for={id} class={`label py-0.5 text-xs ${required ? "after:text-error after:content-['*']" : ''}`}>
          {field.label}
        </label>
        {oneOf && <span class="text-xs opacity-60">{C.guide.oneOf}</span>}
      </div>
      <Control id={id} name={name} value={value} onChange={onChange} catalogue={catalogue} />
    </div>
  );
}
