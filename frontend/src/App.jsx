import { FallbackToggle } from './components/FallbackToggle.jsx';
import { ProviderCard } from './components/ProviderCard.jsx';
import { ProviderEditor } from './components/ProviderEditor.jsx';
import { ServiceCard } from './components/ServiceCard.jsx';
import { StartFailureDialog } from './components/StartFailureDialog.jsx';
import { TopBar } from './components/TopBar.jsx';
import { anyEnabled } from './logic/providers.js';
import { useProviders } from './state/useProviders.js';
import { useService } from './state/useService.js';
import { useSettings } from './state/useSettings.js';
import { T } from './texts.js';

// Notices and the question before a delete use the browser's own boxes.
const notify = (text) => window.alert(text);

export function App({ host }) {
  const providers = useProviders(host, { onNotice: notify });
  const service = useService(host, { onProviders: providers.load, onNotice: notify });
  const settings = useSettings(host, { onNotice: notify });
  const removeIfConfirmed = (id) => {
    if (window.confirm(T.confirmDelete)) providers.remove(id);
  };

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
        />
      </main>
      {providers.editor && (
        <ProviderEditor
          initial={providers.editor}
          loadTypes={host.getProviderTypes}
          onTest={providers.test}
          onSave={providers.save}
          onCancel={providers.closeEditor}
        />
      )}
      {service.failure !== null && (
        <StartFailureDialog text={service.failure} onClose={service.closeFailure} />
      )}
    </div>
  );
}
