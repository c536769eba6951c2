import { T } from '../texts.js';
import { CopyButton } from './CopyButton.jsx';
import { Dot } from './Dot.jsx';

function AddressLine({ url, reachable, okTone, failTone, okTip, failTip, copyTip, urlTone }) {
  return (
    <div class="flex items-center gap-2">
      <Dot tone={reachable ? okTone : failTone} tip={reachable ? okTip : failTip} size="size-2" />
      <span class={`font-mono ${urlTone}`}>{url}</span>
      <CopyButton text={url} tip={copyTip} />
    </div>
  );
}

export function Addresses({ status }) {
  return (
    <div class="text-sm">
      <AddressLine
        url={status.url}
        reachable={status.local_accessible}
        okTone="bg-success"
        failTone="bg-error"
        okTip={T.localReachable}
        failTip={T.localUnreachable}
        copyTip={T.copyLocal}
        urlTone=""
      />
      {status.lan_url && (
        <AddressLine
          url={status.lan_url}
          reachable={status.lan_accessible}
          okTone="bg-success"
          failTone="bg-warning"
          okTip={T.lanReachable}
          failTip={T.lanUnreachable}
          copyTip={T.copyLan}
          urlTone="text-secondary"
        />
      )}
    </div>
  );
}
