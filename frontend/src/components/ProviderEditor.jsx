import { useEffect, useState } from 'preact/hooks';
import { isThinkingOn, typeInfo, withType } from '../logic/providers.js';
import { T } from '../texts.js';
import { Modal } from './Modal.jsx';

const IDLE = { state: 'idle', action: '', message: '' };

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

function StatusBox({ status }) {
  if (status.state === 'loading') {
    return (
      <div role="status" class="alert alert-info alert-soft mt-4">
        <span class="loading loading-spinner loading-sm" />
        <span>{status.action === 'test' ? T.testing : T.saving}</span>
      </div>
    );
  }
  const tone = status.state === 'success' ? 'alert-success' : 'alert-error';
  return (
    <div role="alert" class={`alert alert-soft mt-4 break-all ${tone}`}>
      <span>{status.message}</span>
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
export function ProviderEditor({ initial, loadTypes, onTest, onSave, onCancel }) {
  const [copy, setCopy] = useState(initial);
  const [types, setTypes] = useState([]);
  const [status, setStatus] = useState(IDLE);
  const [keyVisible, setKeyVisible] = useState(false);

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
    try {
      const result = await onTest(copy);
      console.log(T.logTestResult, result);
      if (result?.success) setStatus({ state: 'success', action: 'test', message: T.testOk });
      else setStatus({ state: 'error', action: 'test', message: result?.error || T.testFailed });
    } catch (error) {
      console.error(T.logTestFailed, error);
      setStatus({ state: 'error', action: 'test', message: T.testCrashed });
    }
  };

  const save = () => {
    setStatus({ state: 'loading', action: 'save', message: '' });
    onSave(copy);
  };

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
          </Field>
        )}
        <Field id="provider-base-url" label={T.fieldBaseUrl} hint={T.useDefault} wide>
          <input
            id="provider-base-url"
            class="input w-full font-mono"
            placeholder={info?.default_url || T.useDefault}
            value={copy.base_url}
            onInput={set('base_url')}
          />
        </Field>
        <Field id="provider-model" label={T.fieldModel}>
          <input
            id="provider-model"
            class="input w-full font-mono"
            placeholder={T.modelPlaceholder}
            value={copy.model}
            onInput={set('model')}
          />
        </Field>
        <Field id="provider-ocr-model" label={T.fieldOcrModel} hint={T.ocrHint}>
          <input
            id="provider-ocr-model"
            class="input w-full font-mono"
            placeholder={T.ocrPlaceholder}
            value={copy.ocr_model ?? ''}
            onInput={set('ocr_model')}
          />
        </Field>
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
      {status.state !== 'idle' && <StatusBox status={status} />}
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
