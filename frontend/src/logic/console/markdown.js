import katex from 'katex';
import 'katex/contrib/mhchem';
import 'katex/dist/katex.min.css';
import { Marked } from 'marked';

// Markdown with LaTeX ($…$, $$…$$, \(…\), \[…\]) to HTML, for the console's answers. Loaded on
// first use: KaTeX is most of the page's weight. Raw HTML in the text is shown as text, links
// and images keep to web and data addresses.

const escapeHtml = (text) =>
  text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');

const safeHref = (href, images) =>
  /^https?:\/\//i.test(href ?? '') || (images && /^data:image\//i.test(href ?? ''));

const marked = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    html: ({ text }) => escapeHtml(text),
    link({ href, tokens }) {
      const inner = this.parser.parseInline(tokens);
      return safeHref(href, false) ? `<a href="${escapeHtml(href)}" target="_blank" rel="noreferrer">${inner}</a>` : inner;
    },
    image: ({ href, text }) => (safeHref(href, true) ? `<img src="${escapeHtml(href)}" alt="${escapeHtml(text)}">` : escapeHtml(text)),
  },
});

// Display forms first, so "$$" is not read as two empty inline formulas.
const MATH = [
  { open: '$$', close: '$$', display: true },
  { open: '\\[', close: '\\]', display: true },
  { open: '\\(', close: '\\)', display: false },
  { open: '$', close: '$', display: false, inline: true },
];

// Code spans and fenced blocks keep their dollars.
const CODE = /(```[\s\S]*?(?:```|$)|`[^`\n]*`)/;

// A mark that Markdown leaves alone, standing for formula n until it is rendered.
const mark = (n) => `KATEXMARK${n}X`;
const MARKS = /KATEXMARK(\d+)X/g;

function findClose(text, from, close, inline) {
  for (let at = text.indexOf(close, from); at >= 0; at = text.indexOf(close, at + 1)) {
    if (inline && text.slice(from, at).includes('\n')) return -1;
    if (text[at - 1] !== '\\') return at;
  }
  return -1;
}

// Replaces every formula of a piece of plain text by its mark, collecting the formulas.
function takeFormulas(text, formulas) {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const form = MATH.find((m) => text.startsWith(m.open, i) && text[i - 1] !== '\\');
    if (!form || (form.inline && /\s/.test(text[i + 1] ?? ' '))) {
      out += text[i++];
      continue;
    }
    const start = i + form.open.length;
    const end = findClose(text, start, form.close, form.inline);
    if (end < 0 || end === start) {
      out += text[i++];
      continue;
    }
    formulas.push({ tex: text.slice(start, end), display: form.display });
    const placed = mark(formulas.length - 1);
    out += form.display ? `\n\n${placed}\n\n` : placed;
    i = end + form.close.length;
  }
  return out;
}

const renderFormula = ({ tex, display }) =>
  katex.renderToString(tex, { displayMode: display, throwOnError: false, output: 'html', strict: 'ignore' });

export function renderMarkdown(text) {
  const formulas = [];
  const prepared = text
    .split(CODE)
    .map((piece, n) => (n % 2 ? piece : takeFormulas(piece, formulas)))
    .join('');
  const html = marked.parse(prepared);
  return html.replace(MARKS, (whole, n) => (formulas[n] ? renderFormula(formulas[n]) : whole));
}
