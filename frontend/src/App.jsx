import { useState } from 'preact/hooks';
import { ConfirmDialog } from './components/ConfirmDialog.jsx';
import { ConsoleView } from './components/console/ConsoleView.jsx';
import { NoticeDialog } from './components/NoticeDialog.jsx';
import { ProviderEditor } from './components/ProviderEditor.jsx';
import { PromptsView } from './components/prompts/PromptsView.jsx';
import { ServiceView } from './components/ServiceView.jsx';
import { StartFailureDialog } from './components/StartFailureDialog.jsx';
import { TopBar } from './components/TopBar.jsx';
import { useDialogs } from './state/useDialogs.js';
import { useProviders } from './state/useProviders.js';
import { useRunningSnapshot } from './state/useRunningSnapshot.js';
import { useService } from './state/useService.js';
import { useSettings } from './state/useSettings.js';
import { VIEWS } from './views.js';

const VIEW_COMPONENTS = { service: ServiceView, console: ConsoleView, prompts: PromptsView };

export function App({ host }) {
  const [view, setView] = useState(VIEWS[0].id);
  const dialogs = useDialogs();
  const providers = useProviders(host, { onNotice: dialogs.notify });
  const running = useRunningSnapshot();
  const service = useService(host, {
    onProviders: providers.load,
    onNotice: dialogs.notify,
    onStarted: (port) => running.take(providers.current(), port),
  });
  const settings = useSettings(host, { onNotice: dialogs.notify });
  const shared = { host, providers, service, settings, running, dialogs };

  return (
    <div class="min-h-screen bg-base-200 text-base-content">
      <TopBar view={view} onView={setView} />
      <main class="mx-auto max-w-5xl p-6">
        {VIEWS.map(({ id }) => {
          const View = VIEW_COMPONENTS[id];
          // Every view stays mounted, so a log or a run goes on behind another tab.
          return (
            <div key={id} role="tabpanel" hidden={id !== view}>
              <View {...shared} active={id === view} />
            </div>
          );
        })}
      </main>
      {providers.editor && (
        <ProviderEditor
          initial={providers.editor}
          loadTypes={host.getProviderTypes}
          listModels={host.listModels}
          onTest={providers.test}
          onCancelTest={providers.cancelTest}
          onSave={providers.save}
          onCancel={providers.closeEditor}
        />
      )}
      {service.failure !== null && (
        <StartFailureDialog text={service.failure} onClose={service.closeFailure} />
      )}
      {dialogs.question && (
        <ConfirmDialog
          text={dialogs.question.text}
          onConfirm={() => dialogs.answer(true)}
          onCancel={() => dialogs.answer(false)}
        />
      )}
      {dialogs.notice !== null && <NoticeDialog text={dialogs.notice} onClose={dialogs.closeNotice} />}
    </div>
  );
}
