import { useRef } from 'preact/hooks';
import { T } from '../../texts.js';

const C = T.console;

const readAsDataUrl = (file) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });

const firstImage = (items) => Array.from(items ?? []).find((file) => file.type?.startsWith('image/'));

// An image by file picker, drag-and-drop or paste (kept as a data URL), or by address.
export function ImageField({ id, label, value, onChange }) {
  const picker = useRef(null);
  const isData = value.startsWith('data:');
  const take = async (file) => {
    if (file) onChange(await readAsDataUrl(file));
  };
  const onDrop = (e) => {
    e.preventDefault();
    take(firstImage(e.dataTransfer?.files));
  };
  const onPaste = (e) => {
    const file = firstImage(Array.from(e.clipboardData?.items ?? []).map((item) => item.getAsFile?.()).filter(Boolean));
    if (!file) return;
    e.preventDefault();
    take(file);
  };
  return (
    <div
      class="rounded-box border border-dashed border-base-content/25 p-2"
      data-testid={`image-${id}`}
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
      onPaste={onPaste}
    >
      <div class="flex items-center gap-2">
        <button type="button" class="btn btn-xs" onClick={() => picker.current?.click()}>
          {C.imagePick}
        </button>
        <input
          ref={picker}
          type="file"
          accept="image/*"
          class="hidden"
          aria-label={C.imagePick}
          onChange={(e) => take(e.currentTarget.files?.[0])}
        />
        {isData ? (
          <span class="flex-1 text-xs opacity-70">{C.imageSize(value.length * 0.75)}</span>
        ) : (
          <input
            id={`console-${id}`}
            type="text"
            class="input input-xs flex-1"
            aria-label={label}
            placeholder={C.imageDrop}
            value={value}
            onInput={(e) => onChange(e.currentTarget.value)}
          />
        )}
        {value && (
          <button type="button" class="btn btn-ghost btn-xs" onClick={() => onChange('')}>
            {C.imageClear}
          </button>
        )}
      </div>
      {isData && <img src={value} alt={C.imageAlt} class="mt-2 max-h-24 rounded" />}
    </div>
  );
}
