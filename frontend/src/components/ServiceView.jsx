import { ConfirmDialog } from './ConfirmDialog.jsx';
import { EventsPane } from './EventsPane.jsx';
import { FallbackToggle } from './FallbackToggle.jsx';
import { NoticeDialog } from './NoticeDialog.jsx';
import { ProviderCard } from './ProviderCard.jsx';
import { ProviderEditor } from './ProviderEditor.jsx';
import { RunningInfo } from './RunningInfo.jsx';
import { ServiceCard } from './ServiceCard.jsx';
import { StartFailureDialog } from './StartFailureDialog.jsx';
import { anyEnabled } from '../logic/providers.js';
import { changedSince } from '../logic/running.js';
import { useDialogs } from '../state/useDialogs.js';
import { useProviders } from '../state/useProviders.js';
import { useRunningSnapshot } from '../state/useRunningSnapshot.js';
import { useService } from '../state/useService.js';
import { useSettings } from '../state/useSettings.js';
import { T } from '../texts.js';

// The service view: the providers, the service card and its events.
export function ServiceView({ host }) {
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
    <>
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
    </>
  );
}
