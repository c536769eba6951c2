import { useState } from 'preact/hooks';
import { ServiceView } from './components/ServiceView.jsx';
import { TopBar } from './components/TopBar.jsx';
import { PromptsView } from './components/prompts/PromptsView.jsx';
import { VIEWS } from './views.js';

const VIEW_COMPONENTS = { service: ServiceView, prompts: PromptsView };

// The top bar and the chosen view. A view is made when first chosen and kept (hidden) when
// another is chosen, so what it holds survives the switch.
export function App({ host }) {
  const [view, setView] = useState(VIEWS[0].id);
  const [opened, setOpened] = useState([VIEWS[0].id]);
  const choose = (id) => {
    setView(id);
    setOpened((ids) => (ids.includes(id) ? ids : [...ids, id]));
  };
  return (
    <div class="min-h-screen bg-base-200 text-base-content">
      <TopBar view={view} onSelect={choose} />
      {VIEWS.filter(({ id }) => opened.includes(id)).map(({ id }) => {
        const View = VIEW_COMPONENTS[id];
        return (
          <div key={id} hidden={id !== view}>
            <View host={host} />
          </div>
        );
      })}
    </div>
  );
}
