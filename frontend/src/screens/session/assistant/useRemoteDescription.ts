import { useEffect, useState } from 'react';
import { call, on } from '../../../bridge';

const kWaitMs = 25_000;

export interface RemoteDescription {
  sysinfo: string;
  /** The remote system's name, as the agent reports it; "" when it did not say. */
  os: string;
}

/**
 * The agent's system report: asked for at once, else awaited from the agent for a while. Null until
 * known; after the wait it is known and empty.
 */
export function useRemoteDescription(): RemoteDescription | null {
  const [desc, setDesc] = useState<RemoteDescription | null>(null);
  useEffect(() => {
    let done = false;
    const settle = (d: RemoteDescription) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      off();
      setDesc(d);
    };
    // Subscribed before asking, so a report that arrives while the call runs is not missed.
    const off = on('agent:sysinfo', (p) => settle({ sysinfo: String(p?.sysinfo ?? ''), os: String(p?.os ?? '') }));
    const timer = setTimeout(() => settle({ sysinfo: '', os: '' }), kWaitMs);
    call('GetRemoteSysinfo')
      .then((r) => {
        if (r && typeof r.sysinfo === 'string' && r.sysinfo !== '') {
          settle({ sysinfo: r.sysinfo, os: String(r.os ?? '') });
        }
      })
      .catch(() => {});
    return () => {
      done = true;
      clearTimeout(timer);
      off();
    };
  }, []);
  return desc;
}
