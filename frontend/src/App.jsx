import { ProviderCard } from './components/ProviderCard.jsx';
import { ProviderEditor } from './components/ProviderEditor.jsx';
import { ServiceCard } from './components/ServiceCard.jsx';
import { StartFailureDialog } from './components/StartFailureDialog.jsx';
import { TopBar } from './components/TopBar.jsx';
import { anyEnabled } from './logic/providers.js';
import { useProviders } from './state/useProviders.js';
import { useService } from './state/useService.js';

export function App({ host }) {
  const providers = useProviders(host);
  const service = useService(host, providers.load);

  return (
    <div class="min-h-screen bg-base-200 text-base-content">
      <TopBar />
      <main class="mx-auto max-w-5xl p-6">
        <ProviderCard
          providers={providers.providers}
          onAdd={providers.openNew}
          onEdit={providers.openEdit}
          onDelete={providers.remove}
          onMakeDefault={providers.makeDefault}
        />
        <ServiceCard
          service={service}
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
