import { bodyJson, curlCommand, requestUrl } from '../../logic/console/request.js';
import { anyEnabled } from '../../logic/providers.js';
import { streams } from '../../logic/console/endpoints.js';
import { useCatalogue } from '../../state/useCatalogue.js';
import { useConsoleForm } from '../../state/useConsoleForm.js';
import { useConsoleRun } from '../../state/useConsoleRun.js';
import { T } from '../../texts.js';
import { ApiGuide } from './ApiGuide.jsx';
import { RequestForm } from './RequestForm.jsx';
import { ResultPane } from './ResultPane.jsx';
import { ServiceStopped } from './ServiceStopped.jsx';

// The service's address as the page calls it; the service answers on 127.0.0.1 in every mode.
const serviceBase = (port) => `http://127.0.0.1:${port}`;

// "试运行": runs any operation of the running service from a form, shows its answer as it
// arrives, and explains the API beside it.
export function ConsoleView({ providers, service, settings, active }) {
  const form = useConsoleForm();
  const call = useConsoleRun();
  const running = service.status.running;
  const base = serviceBase(service.port);
  const { api_key_required: keyed, access_key: accessKey } = settings.settings;
  const apiKey = keyed ? accessKey : '';
  // The lists are read while the console is in view, so a hidden console sends nothing.
  const catalogue = useCatalogue({ base, key: apiKey, running: running && active, discipline: form.values.discipline ?? '' });
  const streaming = streams(form.op, form.streaming);
  const run = () =>
    call.start({ url: requestUrl(base, form.op, form.streaming), body: form.body, key: apiKey, streaming });

  return (
    <>
      <section class="card bg-base-100 shadow-xl" data-testid="console">
        <div class="card-body gap-3">
          <h2 class="card-title">{T.console.title}</h2>
          {!running ? (
            <ServiceStopped service={service} canRun={anyEnabled(providers.providers)} />
          ) : (
            <div class="grid grid-cols-[2fr_3fr] gap-4">
              <RequestForm
                form={form}
                catalogue={catalogue}
                running={call.run.phase === 'running'}
                onRun={run}
                onStop={call.stop}
                curl={() => curlCommand({ base, op: form.op, streaming: form.streaming, body: form.body, key: apiKey })}
                json={() => bodyJson(form.body)}
              />
              <div class="sticky top-20 max-h-[calc(100vh-6rem)] min-w-0 self-start overflow-y-auto">
                {catalogue.failure && <p class="text-xs text-warning">{catalogue.failure}</p>}
                <ResultPane run={call.run} now={call.now} op={form.op} />
              </div>
            </div>
          )}
        </div>
      </section>
      <ApiGuide base={base} apiKey={apiKey} subjects={catalogue.subjects} ocrTypes={catalogue.ocrTypes} />
    </>
  );
}
