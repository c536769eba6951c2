import { EventsPane } from './EventsPane.jsx';
import { FallbackToggle } from './FallbackToggle.jsx';
import { ProviderCard } from './ProviderCard.jsx';
import { RunningInfo } from './RunningInfo.jsx';
import { ServiceCard } from './ServiceCard.jsx';
import { anyEnabled } from '../logic/providers.js';
import { changedSince } from '../logic/running.js';
import { T } from '../texts.js';

// The "服务" view: providers, the service card and the service's events.
export function ServiceView({ host, providers, service, settings, running, dialogs }) {
  const removeIfConfirmed = (id) => dialogs.ask(T.confirmDelete, () => providers.remove(id));
  return (
    <>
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
    </>
  );
}
