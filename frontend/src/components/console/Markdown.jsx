import { useEffect, useState } from 'preact/hooks';

// The renderer (KaTeX and Markdown) is fetched on first use, shared by every answer after that.
let renderer = null;
const loadRenderer = () => (renderer ??= import('../../logic/console/markdown.js'));

// Markdown with formulas; the plain text until the renderer has arrived.
export function Markdown({ text, testId }) {
  const [render, setRender] = useState(null);
  useEffect(() => {
    let live = true;
    loadRenderer().then((module) => live && setRender(() => module.renderMarkdown));
    return () => {
      live = false;
    };
  }, []);
  if (!render) return <div class="whitespace-pre-wrap" data-testid={testId}>{text}</div>;
  return <div class="md-body" data-testid={testId} dangerouslySetInnerHTML={{ __html: render(text) }} />;
}
