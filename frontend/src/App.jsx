import { ConfirmDialog } from './components/ConfirmDialog.jsx';
import { EventsPane } from './components/EventsPane.jsx';
import { FallbackToggle } from './components/FallbackToggle.jsx';
import { NoticeDialog } from './components/NoticeDialog.jsx';
import { ProviderCard } from './components/ProviderCard.jsx';
import { ProviderEditor } from './components/ProviderEditor.jsx';
import { RunningInfo } from './components/RunningInfo.jsx';
import { ServiceCard } from './components/ServiceCard.jsx';
import { StartFailureDialog } from './components/StartFailureDialog.jsx';
import { TopBar } from './components/TopBar.jsx';
import { anyEnabled } from './logic/providers.js';
import { changedSince } from './logic/running.js';
import { useDialogs } from './state/useDialogs.js';
import { useProviders } from './state/useProviders.js';
import { useRunningSnapshot } from './state/useRunningSnapshot.js';
import { useService } from './state/useService.js';
import { useSettings } from './state/useSettings.js';
import { T } from './texts.js';

export function App({ host }) {
  const dialogs = useDialogs();
  const providers = useProviders(host, { onNotice: dialogs.notify });
  const running = useRunningSnapshot();
  const service = useService(host, {
    onProviders: providers.load,
    onNotice: dialogs.notify,
    onStarted: (port) => running.take(providers.current(), port),
  });
  const settings = useSettings(host, { onNotice: dialogs.notify });
  const removeIfConfirmed = (id) => dialogs.ask(T.confirmDelete, () => providers.remove(id));

  return (
    <div class="min-h-screen bg-base-200 text-base-content">
      <TopBar />
      <main class="mx-auto max-w-5xl p-6">
        <ProviderCard
          providers={providers.providers}
          onAdd={providers.openNew}
          onEdit={providers.openEdit}
          onDelete={removeIfConfirmed}
          onMakeDefault={providers.makeDefault}
        >
          <FallbackToggle
            enabled={settings.settings.fallback_enabled}
            onChange={(on) => settings.save({ fallback_enabled: on })}
          />
        </ProviderCard>
        <ServiceCard
          service={service}
          access={settings}
          canRun={anyEnabled(providers.providers)}
          subscribe={host.subscribe}
        >
          <RunningInfo
            provider={running.snapshot?.provider}
            changed={changedSince(running.snapshot, providers.providers, service.port)}
          />
        </ServiceCard>
        <EventsPane subscribe={host.subscribe} />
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
