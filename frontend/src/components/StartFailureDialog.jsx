import { T } from '../texts.js';
import { Modal } from './Modal.jsx';

export function StartFailureDialog({ text, onClose }) {
  return (
    <Modal width="max-w-md" label={T.startFailedTitle}>
      <h3 class="text-lg font-bold text-error">{T.startFailedTitle}</h3>
      <div role="alert" class="alert alert-error mt-4 break-all">
        <span>{text}</span>
      </div>
      <div class="modal-action">
        <button type="button" class="btn btn-primary" onClick={onClose}>
          {T.ok}
        </button>
      </div>
    </Modal>
  );
}
