import { T } from '../texts.js';
import { Modal } from './Modal.jsx';

// A notice in the page's own dialog, closed with 确定.
export function NoticeDialog({ text, onClose }) {
  return (
    <Modal width="max-w-md" label={T.noticeTitle}>
      <h3 class="text-lg font-bold">{T.noticeTitle}</h3>
      <p class="mt-4 break-all">{text}</p>
      <div class="modal-action">
        <button type="button" class="btn btn-primary" onClick={onClose}>
          {T.ok}
        </button>
      </div>
    </Modal>
  );
}
