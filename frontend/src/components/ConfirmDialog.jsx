import { T } from '../texts.js';
import { Modal } from './Modal.jsx';

// A question in the page's own dialog: 确定 goes ahead, 取消 leaves things as they are.
export function ConfirmDialog({ text, onConfirm, onCancel }) {
  return (
    <Modal width="max-w-md" label={T.confirmTitle}>
      <h3 class="text-lg font-bold">{T.confirmTitle}</h3>
      <p class="mt-4">{text}</p>
      <div class="modal-action">
        <button type="button" class="btn btn-ghost" onClick={onCancel}>
          {T.cancel}
        </button>
        <button type="button" class="btn btn-error" onClick={onConfirm}>
          {T.ok}
        </button>
      </div>
    </Modal>
  );
}
