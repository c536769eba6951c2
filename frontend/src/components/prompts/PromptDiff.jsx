import { diffLines, hasChanges } from '../../logic/prompts/diff.js';
import { T } from '../../texts.js';

const TONES = { same: 'opacity-60', removed: 'bg-error/15 text-error', added: 'bg-success/15 text-success' };
const MARKS = { same: ' ', removed: '-', added: '+' };

// The edited text against the built-in one, line by line.
export function PromptDiff({ builtin, text }) {
  const lines = diffLines(builtin, text);
  if (!hasChanges(lines)) return <p class="p-2 text-sm opacity-60">{T.diffNone}</p>;
  return (
    <pre class="m-0 h-full overflow-auto p-2 font-mono text-xs leading-5" data-testid="prompt-diff">
      {lines.map((line, i) => (
        <div key={i} class={`whitespace-pre-wrap break-all ${TONES[line.kind]}`} data-kind={line.kind}>
          {MARKS[line.kind]} {line.text}
        </div>
      ))}
    </pre>
  );
}
