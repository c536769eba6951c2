import { EXAMPLE_VALUES, FIELDS, ITEMS, LOOKUPS, OPERATIONS } from '../../logic/console/endpoints.js';
import { curlCommand, exampleBody, lookupCurl } from '../../logic/console/request.js';
import { T } from '../../texts.js';
import { CopyButton } from '../CopyButton.jsx';

const G = T.console.guide;

function Code({ text }) {
  return (
    <div class="relative">
      <pre class="overflow-x-auto rounded bg-base-200 p-2 pr-8 text-xs">{text}</pre>
      <span class="absolute top-1 right-1">
        <CopyButton text={text} tip={T.console.copyCurl} />
      </span>
    </div>
  );
}

function FieldList({ op }) {
  return (
    <ul class="text-xs">
      {op.fields.map(({ name, required, oneOf, unused }) => (
        <li key={name}>
          <code>{name === 'image' ? 'image_data / image_url' : name}</code> {FIELDS[name].label}
          {required && <span class="text-error"> {G.required}</span>}
          {oneOf && <span class="opacity-70"> {G.oneOf}</span>}
          {unused && <span class="opacity-60"> {G.unused}</span>}
          {name === 'image' && <span class="opacity-60"> {G.imageField}</span>}
          {FIELDS[name].hint && <span class="opacity-60"> {FIELDS[name].hint}</span>}
        </li>
      ))}
    </ul>
  );
}

function Operation({ op, base, apiKey }) {
  const body = exampleBody(op, EXAMPLE_VALUES);
  return (
    <article class="space-y-1 border-t border-base-300 pt-2" data-testid={`guide-${op.id}`}>
      <h4 class="font-semibold">{op.label}</h4>
      {op.path && <p class="text-xs"><span class="badge badge-sm">{op.method}</span> <code>{op.path}</code> → <code>{op.replyShape}</code></p>}
      {op.streamPath && (
        <p class="text-xs">
          <span class="badge badge-sm">{op.method}</span> <code>{op.streamPath}</code> → {G.streamReply}
        </p>
      )}
      {op.reply === 'pairs' && <p class="text-xs opacity-70">{G.pairs}</p>}
      <FieldList op={op} />
      {op.streamPath && <pre class="overflow-x-auto text-xs opacity-70">{op.streamShape}</pre>}
      <Code text={curlCommand({ base, op, streaming: !op.path, body, key: apiKey })} />
    </article>
  );
}

function Codes({ subjects, ocrTypes }) {
  return (
    <div class="grid grid-cols-3 gap-4 text-xs">
      <div>
        <h4 class="font-semibold">{G.items}</h4>
        <ul>{ITEMS.map((item) => <li key={item}><code>{item}</code> {T.console.operations[item]}</li>)}</ul>
      </div>
      <div>
        <h4 class="font-semibold">{G.subjects}</h4>
        {subjects.length ? (
          <ul data-testid="guide-subjects">{subjects.map((s) => <li key={s.code}><code>{s.code}</code> {s.name}</li>)}</ul>
        ) : (
          <p class="opacity-70">{G.subjectsLater}</p>
        )}
      </div>
      <div>
        <h4 class="font-semibold">{T.console.fields.type}</h4>
        <ul>{ocrTypes.map((t) => <li key={t.code}><code>{t.code || '""'}</code> {t.name}</li>)}</ul>
      </div>
    </div>
  );
}

// "接口说明": every endpoint with its fields, reply and a curl example, from the same table the
// console runs on.
export function ApiGuide({ base, apiKey, subjects, ocrTypes }) {
  return (
    <details class="collapse-arrow collapse mt-6 bg-base-100 shadow-xl" data-testid="api-guide">
      <summary class="collapse-title font-semibold">{G.title}</summary>
      <div class="collapse-content space-y-3 text-sm">
        <p class="text-xs">{G.intro}</p>
        {apiKey && <p class="text-xs text-warning">{G.keyNote}</p>}
        <p class="text-xs">{G.errors}</p>
        <Codes subjects={subjects} ocrTypes={ocrTypes} />
        <h3 class="font-semibold">{G.operationsTitle}</h3>
        {OPERATIONS.map((op) => <Operation key={op.id} op={op} base={base} apiKey={apiKey} />)}
        <h3 class="font-semibold">{G.lookupsTitle}</h3>
        {LOOKUPS.map((lookup) => (
          <article key={lookup.id} class="space-y-1 border-t border-base-300 pt-2">
            <h4 class="font-semibold">{lookup.label}</h4>
            <p class="text-xs"><span class="badge badge-sm">{lookup.method}</span> <code>{lookup.path}{lookup.query ? `?${lookup.query}` : ''}</code> → <code>{lookup.replyShape}</code></p>
            <Code text={lookupCurl({ base, lookup, key: apiKey })} />
          </article>
        ))}
      </div>
    </details>
  );
}
