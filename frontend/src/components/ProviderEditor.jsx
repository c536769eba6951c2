import { useEffect, useRef, useState } from 'preact/hooks';
import {
  hasBaseUrl,
  headerRows,
  headersOf,
  isThinkingOn,
  keyUnreadable,
  replyPreview,
  typeInfo,
  withType,
} from '../logic/providers.js';
import { useModelList } from '../state/useModelList.js';
import { T } from '../texts.js';
import { HeaderRows } from './HeaderRows.jsx';
import { Modal } from './Modal.jsx';
import { ModelSuggestions } from './ModelSuggestions.jsx';
import { RetriesField } from './RetriesField.jsx';

const IDLE = { state: 'idle', action: '', message: '' };
const MODELS_LIST_ID = 'provider-model-list';

const seconds = (ms) => (ms / 1000).toFixed(1);

function Field({ id, label, hint, wide, children }) {
  return (
    <div class={wide ? 'sm:col-span-2' : ''}>
      <label for={id} class="mb-1.5 block text-sm font-medium">
        {label}
      </label>
      {children}
      {hint && <p class="mt-1 text-xs text-base-content/50">{hint}</p>}
    </div>
  );
}

function Switch({ id, label, checked, onChange, hint }) {
  return (
    <div>
      <div class="flex items-center gap-3">
        <label for={id} class="cursor-pointer text-sm font-medium">
          {label}
        </label>
        <input
          id={id}
          type="checkbox"
          class="toggle toggle-primary"
          checked={checked}
          onChange={(e) => onChange(e.currentTarget.checked)}
        />
      </div>
      {hint && <p class="mt-1 text-xs text-base-content/50">{hint}</p>}
    </div>
  );
}

function StatusBox({ status, onCancelTest }) {
  // The editor may be taller than the window: the outcome is brought into view.
  const box = useRef(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: 'nearest' }), [status]);
  if (status.state === 'loading') {
    const testing = status.action === 'test';
    return (
      <div ref={box} role="status" class="alert alert-info alert-soft mt-4">
        <span class="loading loading-spinner loading-sm" />
        <span class="flex-1">{testing ? T.testing : T.saving}</span>
        {testing && (
          <button type="button" class="btn btn-sm btn-ghost" onClick={onCancelTest}>
            {T.cancel}
          </button>
        )}
      </div>
    );
  }
  const tone = status.state === 'success' ? 'alert-success' : 'alert-error';
  return (
    <div ref={box} role="alert" class={`alert alert-soft mt-4 break-all ${tone}`}>
      <div class="w-full">
        <div>
          <span class="font-medium">{status.message}</span>
          {status.elapsedMs !== undefined && (
            <span class="ml-2 text-sm opacity-70">{T.testElapsed(seconds(status.elapsedMs))}</span>
          )}
        </div>
        {status.reply && (
          <blockquote
            class="mt-2 border-l-2 border-current/30 pl-3 text-sm whitespace-pre-wrap opacity-90"
            aria-label={T.testReplyLabel}
          >
            {status.reply}
          </blockquote>
        )}
      </div>
    </div>
  );
}

function KeyField({ value, onInput, visible, setVisible }) {
  return (
    <div class="join w-full">
      <input
        id="provider-key"
        type={visible ? 'text' : 'password'}
        class="input join-item w-full font-mono"
        placeholder={T.keyPlaceholder}
        autocomplete="off"
        value={value}
        onInput={onInput}
      />
      <button
        type="button"
        class="btn btn-square join-item"
        title={visible ? T.keyHide : T.keyShow}
        aria-label={visible ? T.keyHide : T.keyShow}
        onClick={() => setVisible(!visible)}
      >
        {visible ? T.keyHideIcon : T.keyShowIcon}
      </button>
    </div>
  );
}

// The modal editor of one working copy. It is mounted afresh at each opening, so the copy, the
// status, the key visibility and the type table all start anew.
export function ProviderEditor({
  initial,
  loadTypes,
  listModels,
  onTest,
  onCancelTest,
  onSave,
  onCancel,
}) {
  const [copy, setCopy] = useState(initial);
  // Rows as typed, blank ones included; the provider carries them as an object.
  const [rows, setRows] = useState(() => headerRows(initial.headers));
  const [types, setTypes] = useState([]);
  const [status, setStatus] = useState(IDLE);
  const [keyVisible, setKeyVisible] = useState(false);
  const provider = () => ({ ...copy, headers: headersOf(rows), retries: copy.retries ?? 0 });
  const models = useModelList(listModels);

  useEffect(() => {
    loadTypes().then(
      (rows) => setTypes(Array.isArray(rows) ? rows : []),
      (error) => console.error(T.logTypesFailed, error),
    );
  }, [loadTypes]);

  const info = typeInfo(types, copy.type);
  const busy = status.state === 'loading';
  const set = (key) => (e) => {
    const value = e.currentTarget.value;
    setCopy((c) => ({ ...c, [key]: value }));
  };

  const test = async () => {
    setStatus({ state: 'loading', action: 'test', message: '' });
    const began = performance.now();
    try {
      const result = await onTest(provider());
      const elapsedMs = performance.now() - began;
      if (result?.success) {
        const reply = replyPreview(result.response);
        setStatus({ state: 'success', action: 'test', message: T.testOk, elapsedMs, reply });
      } else {
        setStatus({ state: 'error', action: 'test', message: result?.error || T.testFailed });
      }
    } catch (error) {
      console.error(T.logTestFailed, error);
      setStatus({ state: 'error', action: 'test', message: T.testCrashed });
    }
  };

  const save = () => {
    setStatus({ state: 'loading', action: 'save', message: '' });
    onSave(provider());
  };
  const suggest = () => models.load(provider());

  return (
    <Modal width="max-w-2xl" label={copy.id ? T.editorTitleEdit : T.editorTitleAdd}>
      <h3 class="text-lg font-bold">{copy.id ? T.editorTitleEdit : T.editorTitleAdd}</h3>
      <div class="mt-5 grid grid-cols-1 items-start gap-4 sm:grid-cols-2">
        <Field id="provider-type" label={T.fieldType}>
          <select
            id="provider-type"
            class="select w-full"
            value={copy.type}
            onChange={(e) => {
              const id = e.currentTarget.value;
              setCopy((c) => withType(c, id, types));
            }}
          >
            {types.map((row) => (
              <option key={row.id} value={row.id}>
                {row.name}
              </option>
            ))}
          </select>
        </Field>
        <Field id="provider-name" label={T.fieldName}>
          <input id="provider-name" class="input w-full" value={copy.name} onInput={set('name')} />
        </Field>
        {info?.need_key && (
          <Field id="provider-key" label={T.fieldKey} wide>
            <KeyField
              value={copy.api_key}
              onInput={set('api_key')}
              visible={keyVisible}
              setVisible={setKeyVisible}
            />
            {keyUnreadable(copy) && (
              <p role="alert" class="badge badge-warning mt-1.5">
                {T.keyUnreadable}
              </p>
            )}
          </Field>
        )}
        {hasBaseUrl(copy.type) && (
          <Field id="provider-base-url" label={T.fieldBaseUrl} hint={T.useDefault} wide>
            <input
              id="provider-base-url"
              class="input w-full font-mono"
              placeholder={info?.default_url || T.useDefault}
              value={copy.base_url}
              onInput={set('base_url')}
            />
          </Field>
        )}
        <Field id="provider-model" label={T.fieldModel}>
          <input
            id="provider-model"
            class="input w-full font-mono"
            placeholder={T.modelPlaceholder}
            list={MODELS_LIST_ID}
            autocomplete="off"
            value={copy.model}
            onInput={set('model')}
            onFocus={suggest}
          />
          <ModelSuggestions id={MODELS_LIST_ID} models={models.state} />
        </Field>
        <Field id="provider-ocr-model" label={T.fieldOcrModel} hint={T.ocrHint}>
          <input
            id="provider-ocr-model"
            class="input w-full font-mono"
            placeholder={T.ocrPlaceholder}
            list={MODELS_LIST_ID}
            autocomplete="off"
            value={copy.ocr_model ?? ''}
            onInput={set('ocr_model')}
            onFocus={suggest}
          />
        </Field>
        <HeaderRows rows={rows} onChange={setRows} />
        <RetriesField
          value={copy.retries ?? 0}
          onChange={(retries) => setCopy((c) => ({ ...c, retries }))}
        />
        <Switch
          id="provider-enabled"
          label={T.fieldEnabled}
          checked={copy.enabled}
          onChange={(on) => setCopy((c) => ({ ...c, enabled: on }))}
        />
        {info?.supports_thinking && (
          <Switch
            id="provider-thinking"
            label={T.fieldThinking}
            checked={isThinkingOn(copy)}
            hint={isThinkingOn(copy) ? T.thinkingOn : T.thinkingOff}
            onChange={(on) => setCopy((c) => ({ ...c, thinking_mode: on ? 'enabled' : 'disabled' }))}
          />
        )}
      </div>
      {status.state !== 'idle' && <StatusBox status={status} onCancelTest={onCancelTest} />}
      <div class="modal-action">
        <button type="button" class="btn btn-ghost" disabled={busy} onClick={onCancel}>
          {T.cancel}
        </button>
        <button type="button" class="btn btn-outline" disabled={busy} onClick={test}>
          {busy && status.action === 'test' && <span class="loading loading-spinner loading-xs" />}
          {busy && status.action === 'test' ? T.testBusy : T.test}
        </button>
        <button type="button" class="btn btn-primary" disabled={busy} onClick={save}>
          {busy && status.action === 'save' && <span class="loading loading-spinner loading-xs" />}
          {busy && status.action === 'save' ? T.saveBusy : T.save}
        </button>
      </div>
    </Modal>
  );
}
