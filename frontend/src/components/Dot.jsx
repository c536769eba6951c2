// A small round status dot with a tooltip.
export function Dot({ tone, tip, size = 'size-2.5' }) {
  return (
    <span class="tooltip inline-flex" data-tip={tip}>
      <span role="img" aria-label={tip} class={`block shrink-0 rounded-full ${size} ${tone}`} />
    </span>
  );
}
