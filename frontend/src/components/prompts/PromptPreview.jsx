import { ITEMS, SCHOOL_LEVELS, SITES, SUBJECTS } from '../../logic/prompts/choices.js';
import { T } from '../../texts.js';

function Pick({ label, value, options, onChange }) {
  return (
    <label class="flex flex-col gap-1 text-xs">
      {label}
      <select class="select select-xs" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        {options.map(({ value: v, label: l }) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}

const plain = (values) => values.map((v) => ({ value: v, label: v }));

function Rendered({ title, text, testId }) {
  return (
    <section class="flex min-h-0 flex-1 flex-col">
      <h4 class="text-xs font-semibold opacity-70">{title}</h4>
      <pre class="m-0 min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-all rounded bg-base-200 p-2 font-mono text-xs" data-testid={testId}>
        {text}
      </pre>
    </section>
  );
}

// Subject × operation × site × school level × type (and the question) in, the system and user
// messages a run would send out.
export function PromptPreview({ preview }) {
  const { choice, result, choose } = preview;
  const subject = SUBJECTS.find((s) => s.code === choice.discipline);
  return (
    <div class="flex h-full flex-col gap-2 p-2">
      <div class="flex flex-wrap items-end gap-2">
        <Pick
          label={T.previewSubject}
          value={choice.discipline}
          options={SUBJECTS.map((s) => ({ value: s.code, label: T.subjects[s.code] }))}
          onChange={(v) => choose('discipline', v)}
        />
        <Pick
          label={T.previewItem}
          value={choice.item}
          options={ITEMS.map((i) => ({ value: i, label: T.items[i] }))}
          onChange={(v) => choose('item', v)}
        />
        <Pick label={T.previewSite} value={choice.site} options={plain(SITES)} onChange={(v) => choose('site', v)} />
        <Pick
          label={T.previewLevel}
          value={choice.school_level}
          options={plain(SCHOOL_LEVELS)}
          onChange={(v) => choose('school_level', v)}
        />
        <Pick
          label={T.previewType}
          value={choice.topic_type}
          options={plain(subject ? subject.types : [])}
          onChange={(v) => choose('topic_type', v)}
        />
        <label class="flex min-w-40 flex-1 flex-col gap-1 text-xs">
          {T.previewTopic}
          <input
            class="input input-xs w-full"
            value={choice.topic}
            onInput={(e) => choose('topic', e.currentTarget.value)}
          />
        </label>
      </div>
      {result?.error !== undefined ? (
        <p role="alert" class="text-sm text-error">
          {T.previewFailed + result.error}
        </p>
      ) : (
        <div class="flex min-h-0 flex-1 gap-2">
          <Rendered title={T.previewSystem} text={result?.system ?? ''} testId="preview-system" />
          <Rendered title={T.previewUser} text={result?.user ?? ''} testId="preview-user" />
        </div>
      )}
    </div>
  );
}
