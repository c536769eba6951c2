import { useRef, useState } from 'preact/hooks';

// State whose latest value is also readable at once through a ref, for answers that arrive
// after the render that started the call.
export function useRefState(initial) {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = (next) => {
    ref.current = next;
    setValue(next);
  };
  return [value, set, ref];
}
