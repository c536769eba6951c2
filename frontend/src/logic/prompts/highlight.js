// Splits a template into plain text and template actions ({{ … }} and {% … %}), so the editor
// can colour the actions. An action left open runs to the end of the text.
const OPENERS = ['{{', '{%'];
const CLOSERS = { '{{': '}}', '{%': '%}' };

function nextOpener(text, from) {
  let best = -1;
  let opener = null;
  for (const o of OPENERS) {
    const at = text.indexOf(o, from);
    if (at >= 0 && (best < 0 || at < best)) {
      best = at;
      opener = o;
    }
  }
  return { at: best, opener };
}

// [{ text, action }], in order; joined they give `text` back.
export function splitActions(text) {
  const parts = [];
  let pos = 0;
  while (pos < text.length) {
    const { at, opener } = nextOpener(text, pos);
    if (at < 0) break;
    if (at > pos) parts.push({ text: text.slice(pos, at), action: false });
    const close = text.indexOf(CLOSERS[opener], at + 2);
    const end = close < 0 ? text.length : close + 2;
    parts.push({ text: text.slice(at, end), action: true });
    pos = end;
  }
  if (pos < text.length) parts.push({ text: text.slice(pos), action: false });
  return parts;
}
