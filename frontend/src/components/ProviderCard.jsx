import { canMakeDefault, isThinkingOn, keyUnreadable, providerTitle } from '../logic/providers.js';
import { T } from '../texts.js';
import { StackIcon } from './icons.jsx';

function ProviderRow({ provider, onEdit, onDelete, onMakeDefault }) {
  const surface = provider.enabled ? 'bg-base-100' : 'bg-base-200 opacity-60';
  return (
    <li
      class={`flex items-center gap-4 rounded-box border border-base-300 px-4 py-2.5 ${surface}`}
      data-testid="provider-row"
    >
      <span
        class={`size-3 shrink-0 rounded-full ${provider.enabled ? 'bg-success' : 'bg-error'}`}
      />
      <div class="min-w-0 flex-1">
        <div class="flex min-h-6 items-center gap-2 font-medium">
          <span class="truncate">{providerTitle(provider)}</span>
          {provider.default && <span class="badge badge-primary badge-sm">{T.badgeDefault}</span>}
          {isThinkingOn(provider) && (
            <span class="badge badge-secondary badge-sm">{T.badgeThinking}</span>
          )}
        </div>
        <div class="truncate text-sm text-base-content/55">
          {`${provider.type}${T.typeModelSeparator}${provider.model}`}
        </div>
        {keyUnreadable(provider) && (
          <div role="alert" class="badge badge-warning badge-sm mt-1">
            {T.keyUnreadable}
          </div>
        )}
      </div>
      <div class="flex shrink-0 items-center gap-1">
        {canMakeDefault(provider) && (
          <button type="button" class="btn btn-ghost btn-xs" onClick={() => onMakeDefault(provider.id)}>
            {T.makeDefault}
          </button>
        )}
        <button type="button" class="btn btn-ghost btn-sm" onClick={() => onEdit(provider)}>
          {T.edit}
        </button>
        <button
          type="button"
          class="btn btn-ghost btn-sm text-error"
          onClick={() => onDelete(provider.id)}
        >
          {T.remove}
        </button>
      </div>
    </li>
  );
}

// `children` go under the list.
export function ProviderCard({ providers, onAdd, onEdit, onDelete, onMakeDefault, children }) {
  return (
    <section class="card mb-6 bg-base-100 shadow-xl">
      <div class="card-body gap-0">
        <div class="flex items-center justify-between">
          <h2 class="card-title">{T.providersTitle}</h2>
          <button type="button" class="btn btn-primary btn-sm" onClick={onAdd}>
            {T.add}
          </button>
        </div>
        <div class="mt-3">
          {providers.length === 0 ? (
            <div class="py-8 text-center text-base-content/50">
              <StackIcon />
              <p>{T.noProviders}</p>
            </div>
          ) : (
            // The list scrolls within its card, so the service card stays in view.
            <ul class="max-h-56 space-y-2 overflow-y-auto pr-1" data-testid="provider-list">
              {providers.map((provider, index) => (
                <ProviderRow
                  key={index}
                  provider={provider}
                  onEdit={onEdit}
                  onDelete={onDelete}
                  onMakeDefault={onMakeDefault}
                />
              ))}
            </ul>
          )}
        </div>
        {children}
      </div>
    </section>
  );
}
