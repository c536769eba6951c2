import { curlHeader, openToLan, originsText, parseOrigins } from '../logic/access.js';
import { T } from '../texts.js';
import { CopyButton } from './CopyButton.jsx';

function Check({ checked, label, onChange }) {
  return (
    <label class="label cursor-pointer justify-start gap-2 text-sm text-base-content">
      <input
        type="checkbox"
        class="checkbox checkbox-sm"
        checked={checked}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      {label}
    </label>
  );
}

function ListenChoice({ listen, onChange }) {
  const choice = (value, label) => (
    <label class="label cursor-pointer gap-2 text-sm text-base-content">
      <input
        type="radio"
        name="listen"
        class="radio radio-sm"
        checked={listen === value}
        onChange={() => onChange(value)}
      />
      {label}
    </label>
  );
  return (
    <div class="flex flex-wrap items-center gap-4">
      <span class="text-sm font-medium">{T.listenLabel}</span>
      {choice('all', T.listenAll)}
      {choice('local', T.listenLocal)}
    </div>
  );
}

function KeyLines({ accessKey, onRegenerate }) {
  const header = curlHeader(accessKey);
  return (
    <div class="ml-6 space-y-1 text-sm">
      <div class="flex items-center gap-2">
        <code class="truncate font-mono" data-testid="access-key">
          {accessKey}
        </code>
        <CopyButton text={accessKey} tip={T.copyKey} />
        <button type="button" class="btn btn-ghost btn-xs" onClick={onRegenerate}>
          {T.regenerateKey}
        </button>
      </div>
      <div class="flex items-center gap-2 text-base-content/60">
        <span>{T.curlHeaderLabel}</span>
        <code class="truncate font-mono">{header}</code>
        <CopyButton text={header} tip={T.copyCurlHeader} />
      </div>
    </div>
  );
}

// The "访问控制" section of the service card. Changes are stored at once and count from the
// next start of the service.
export function AccessControl({ settings, save, regenerateKey, running }) {
  const origins = originsText(settings.allowed_origins);
  const saveOrigins = (e) => {
    const list = parseOrigins(e.currentTarget.value);
    if (originsText(list) !== origins) save({ allowed_origins: list });
  };
  return (
    <div class="mt-4 space-y-2 rounded-box border border-base-300 p-4" data-testid="access-control">
      <div class="flex items-center gap-2">
        <h3 class="font-semibold">{T.accessTitle}</h3>
        {running && <span class="badge badge-warning badge-sm">{T.restartToApply}</span>}
      </div>
      {openToLan(settings) && (
        <div role="alert" class="alert alert-warning py-2 text-sm">
          {T.lanOpenWarning}
        </div>
      )}
      <ListenChoice listen={settings.listen} onChange={(listen) => save({ listen })} />
      <Check
        checked={settings.api_key_required}
        label={T.keyRequired}
        onChange={(on) => save({ api_key_required: on })}
      />
      {settings.api_key_required && (
        <KeyLines accessKey={settings.access_key} onRegenerate={regenerateKey} />
      )}
      <label class="block text-sm">
        <span class="font-medium">{T.originsLabel}</span>
        <textarea
          key={origins}
          class="textarea textarea-sm mt-1 block w-full font-mono"
          rows={2}
          placeholder={T.originsPlaceholder}
          defaultValue={origins}
          onBlur={saveOrigins}
        />
        <span class="text-base-content/60">{T.originsHint}</span>
      </label>
      <Check
        checked={settings.allow_private_image_hosts}
        label={T.privateImages}
        onChange={(on) => save({ allow_private_image_hosts: on })}
      />
      <p class="ml-6 text-sm text-base-content/60">{T.privateImagesHint}</p>
    </div>
  );
}
