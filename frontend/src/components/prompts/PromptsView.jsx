import { useState } from 'preact/hooks';
import { usePreview } from '../../state/usePreview.js';
import { usePrompts } from '../../state/usePrompts.js';
import { T } from '../../texts.js';
import { PromptDiff } from './PromptDiff.jsx';
import { PromptEditor } from './PromptEditor.jsx';
import { PromptPreview } from './PromptPreview.jsx';
import { PromptTree } from './PromptTree.jsx';

const PANES = [
  { id: 'preview', label: T.previewTitle },
  { id: 'diff', label: T.diffTitle },
];

// The prompt workbench: the template tree, the editor with 保存 / 还原为内置, and below it the
// preview of what a run sends or the diff against the built-in template.
export function PromptsView({ host, dialogs }) {
  const prompts = usePrompts(host, { onNotice: dialogs.notify });
  const preview = usePreview(host, prompts.version);
  const [pane, setPane] = useState('preview');
  const { open } = prompts;

  return (
    <div class="flex h-[calc(100vh-7rem)] gap-4">
      <aside class="w-56 shrink-0 overflow-y-auto rounded-box bg-base-100 shadow-xl">
        <h2 class="px-4 pt-3 text-sm font-semibold">{T.promptsTitle}</h2>
        {prompts.entries ? (
          <PromptTree entries={prompts.entries} selected={open?.name} onSelect={prompts.select} />
        ) : (
          <p class="px-4 py-2 text-sm opacity-60">{T.promptsLoading}</p>
        )}
      </aside>
      <section class="flex min-w-0 flex-1 flex-col gap-2">
        {open ? (
          <>
            <div class="flex items-center gap-2">
              <h3 class="min-w-0 flex-1 truncate font-mono text-sm" data-testid="prompt-name">
                {open.name}
              </h3>
              <button
                type="button"
                class="btn btn-ghost btn-sm"
                disabled={open.override === null}
                onClick={() => dialogs.ask(T.confirmPromptReset, prompts.reset)}
              >
                {T.promptReset}
              </button>
              <button type="button" class="btn btn-primary btn-sm" disabled={!prompts.dirty} onClick={prompts.save}>
                {T.promptSave}
              </button>
            </div>
            <PromptEditor text={prompts.draft} onInput={prompts.edit} />
            {prompts.status && (
              <p role={prompts.status.ok ? 'status' : 'alert'} class={`text-sm ${prompts.status.ok ? 'text-success' : 'text-error'}`}>
                {prompts.status.text}
              </p>
            )}
          </>
        ) : (
          <p class="p-4 text-sm opacity-60">{T.promptPick}</p>
        )}
        <div class="flex min-h-0 flex-1 flex-col rounded-box bg-base-100 shadow-xl">
          <div role="tablist" class="tabs tabs-border">
            {PANES.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={id === pane}
                class={`tab ${id === pane ? 'tab-active' : ''}`}
                onClick={() => setPane(id)}
              >
                {label}
              </button>
            ))}
          </div>
          <div class="min-h-0 flex-1">
            {pane === 'preview' ? (
              <PromptPreview preview={preview} />
            ) : (
              <PromptDiff builtin={open?.builtin ?? ''} text={open ? prompts.draft : ''} />
            )}
          </div>
        </div>
      </section>
    </div>
  );
}
