import { useRef } from 'preact/hooks';
import { splitActions } from '../../logic/prompts/highlight.js';
import { T } from '../../texts.js';

// One line of the coloured copy under the text area: its number and its text, the template
// actions marked.
function Line({ number, text }) {
  return (
    <div class="flex">
      <span class="w-10 shrink-0 select-none pr-2 text-right opacity-40">{number}</span>
      <span class="min-w-0 flex-1 whitespace-pre-wrap break-all">
        {splitActions(text).map((part, i) =>
          part.action ? (
            <span key={i} class="rounded-sm bg-primary/15 text-primary">
              {part.text}
            </span>
          ) : (
            part.text
          ),
        )}
      </span>
    </div>
  );
}

// A monospace editor: a transparent text area over a coloured copy of its text with line
// numbers. Both wrap alike and scroll together.
export function PromptEditor({ text, onInput }) {
  const copy = useRef(null);
  const follow = (e) => {
    if (copy.current) copy.current.scrollTop = e.currentTarget.scrollTop;
  };
  const shared = 'absolute inset-0 m-0 p-2 font-mono text-sm leading-5 [scrollbar-gutter:stable]';
  return (
    <div class="relative h-72 rounded-box border border-base-300 bg-base-100">
      <div ref={copy} aria-hidden="true" class={`${shared} overflow-hidden`} data-testid="prompt-highlight">
        {text.split('\n').map((line, i) => (
          <Line key={i} number={i + 1} text={line} />
        ))}
      </div>
      <textarea
        class={`${shared} overflow-y-auto resize-none whitespace-pre-wrap break-all bg-transparent pl-12 text-transparent caret-base-content outline-none`}
        aria-label={T.promptEditorLabel}
        spellcheck={false}
        value={text}
        onInput={(e) => onInput(e.currentTarget.value)}
        onScroll={follow}
      />
    </div>
  );
}
