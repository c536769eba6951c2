import { useState } from 'preact/hooks';
import { pairRows, replyText, seconds } from '../../logic/console/run.js';
import { T } from '../../texts.js';
import { Markdown } from './Markdown.jsx';

const C = T.console;

function Figures({ run, now }) {
  const items = [['elapsed', C.elapsed, C.secondsUnit(seconds(now - run.startedAt))]];
  if (run.streaming) {
    const first = run.firstAt === null ? '—' : C.secondsUnit(seconds(run.firstAt - run.startedAt));
    items.push(['first', C.firstFragment, first], ['fragments', C.fragments, String(run.fragments)]);
  }
  return (
    <dl class="flex flex-wrap gap-x-4 text-xs opacity-70" data-testid="run-figures">
      {items.map(([key, label, value]) => (
        <div key={key} class="flex gap-1">
          <dt>{label}</dt>
          <dd data-testid={`figure-${key}`}>{value}</dd>
        </div>
      ))}
      {run.phase === 'running' && <span class="loading loading-dots loading-xs" aria-label={C.runningNow} />}
      {run.phase === 'stopped' && <span>{C.stoppedRun}</span>}
    </dl>
  );
}

function ErrorBox({ error }) {
  const title = error.status === null ? C.streamErrorTitle : error.status ? C.httpStatus(error.status) : C.errorTitle;
  return (
    <div role="alert" class="alert alert-error alert-soft flex-col items-start gap-1 text-sm" data-testid="run-error">
      <span class="font-semibold">{title}</span>
      <span class="whitespace-pre-wrap break-all">{error.text}</span>
    </div>
  );
}

function Text({ text, raw }) {
  if (raw) return <pre class="whitespace-pre-wrap break-words text-sm" data-testid="answer-raw">{text}</pre>;
  return <Markdown text={text} testId="answer" />;
}

function PairTable({ reply, raw }) {
  const rows = pairRows(reply);
  if (!rows.length) return <p class="text-sm opacity-70">{C.pairEmpty}</p>;
  return (
    <table class="table table-sm" data-testid="pair-table">
      <thead>
        <tr>
          <th>{C.pairTopic}</th>
          <th>{C.pairAnswer}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row, i) => (
          <tr key={i}>
            <td class="align-top"><Text text={row.topic} raw={raw} /></td>
            <td class="align-top"><Text text={row.answer} raw={raw} /></td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The run as it goes: figures, the error, the reasoning (collapsible, grey) and the answer,
// rendered or raw.
export function ResultPane({ run, now, op }) {
  const [raw, setRaw] = useState(false);
  if (run.phase === 'idle') return <p class="text-sm opacity-60">{C.resultPlaceholder}</p>;
  const answer = run.streaming ? run.content : replyText(run.reply, op.reply);
  return (
    <div class="flex min-w-0 flex-col gap-2" data-testid="run-result">
      <div class="flex items-center justify-between gap-2">
        <Figures run={run} now={now} />
        <label class="label cursor-pointer gap-1 text-xs">
          <input type="checkbox" class="toggle toggle-xs" checked={raw} onChange={(e) => setRaw(e.currentTarget.checked)} />
          {C.showRaw}
        </label>
      </div>
      {run.error && <ErrorBox error={run.error} />}
      {run.reasoning && (
        <details open class="collapse-arrow collapse rounded-box bg-base-200 text-base-content/60" data-testid="reasoning">
          <summary class="collapse-title min-h-0 py-2 text-xs font-semibold">{C.reasoning}</summary>
          <div class="collapse-content max-h-40 overflow-y-auto text-xs whitespace-pre-wrap">{run.reasoning}</div>
        </details>
      )}
      {!run.streaming && op.reply === 'pairs' && run.reply ? (
        <PairTable reply={run.reply} raw={raw} />
      ) : (
        (answer || run.phase === 'done') && <Text text={answer || C.emptyAnswer} raw={raw} />
      )}
    </div>
  );
}
