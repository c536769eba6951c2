import { T } from '../texts.js';
import { AccessControl } from './AccessControl.jsx';
import { AccessLogView } from './AccessLogView.jsx';
import { Addresses } from './Addresses.jsx';
import { PortField } from './PortField.jsx';
import { StartStopButton } from './StartStopButton.jsx';

// `children` are shown under the status line while the service runs.
export function ServiceCard({ service, access, canRun, subscribe, children }) {
  const { status } = service;
  const running = status.running;
  return (
    <section class="card bg-base-100 shadow-xl">
      <div class="card-body">
        <h2 class="card-title">{T.serviceTitle}</h2>
        <div class="flex flex-wrap items-center gap-6">
          <div class="stats min-w-0 flex-1 bg-base-200/60">
            <div class="stat">
              <div class="stat-title">{T.statusLabel}</div>
              <div
                class={`stat-value text-2xl ${running ? 'text-success' : 'text-error'}`}
                data-testid="service-state"
              >
                {running ? T.statusRunning : T.statusStopped}
              </div>
            </div>
            <div class="stat">
              <div class="stat-title">{T.portLabel}</div>
              <PortField
                text={service.portText}
                check={service.portCheck}
                pending={service.portPending}
                running={running}
                onInput={service.onPortInput}
                onBlur={service.onPortBlur}
              />
            </div>
            {running && (
              <div class="stat">
                <div class="stat-title">{T.addressLabel}</div>
                <Addresses status={status} />
              </div>
            )}
          </div>
          <StartStopButton
            action={service.action}
            running={running}
            canRun={canRun}
            onPress={service.toggle}
          />
        </div>
        {running && children}
        <AccessControl {...access} running={running} />
        {running && <AccessLogView subscribe={subscribe} />}
      </div>
    </section>
  );
}
