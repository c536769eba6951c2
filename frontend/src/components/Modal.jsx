// A dialog over the dimmed page; it closes only through its own buttons.
export function Modal({ width, label, children }) {
  return (
    <div class="modal modal-open" role="dialog" aria-modal="true" aria-label={label}>
      <div class={`modal-box ${width}`}>{children}</div>
    </div>
  );
}
