import { groupByFolder, isModified, modifiedIn } from '../../logic/prompts/tree.js';
import { T } from '../../texts.js';

function Badge({ entry }) {
  if (entry.state === 'broken') {
    return (
      <span class="badge badge-error badge-xs" title={T.promptBrokenHint + entry.error}>
        {T.promptBroken}
      </span>
    );
  }
  return isModified(entry) ? <span class="badge badge-warning badge-xs">{T.promptModified}</span> : null;
}

// The templates by folder; a folder opens when it holds the open template or an override.
export function PromptTree({ entries, selected, onSelect }) {
  return (
    <ul class="menu menu-sm w-full" data-testid="prompt-tree">
      {groupByFolder(entries).map((group) => (
        <li key={group.folder}>
          <details open={group.files.some((f) => f.name === selected) || modifiedIn(group) > 0}>
            <summary>
              {group.folder}
              {modifiedIn(group) > 0 && <span class="badge badge-warning badge-xs">{modifiedIn(group)}</span>}
            </summary>
            <ul>
              {group.files.map((entry) => (
                <li key={entry.name}>
                  <button
                    type="button"
                    class={`justify-between ${entry.name === selected ? 'menu-active' : ''}`}
                    aria-current={entry.name === selected ? 'true' : undefined}
                    data-name={entry.name}
                    onClick={() => onSelect(entry.name)}
                  >
                    <span class="truncate">{entry.file}</span>
                    <Badge entry={entry} />
                  </button>
                </li>
              ))}
            </ul>
          </details>
        </li>
      ))}
    </ul>
  );
}
