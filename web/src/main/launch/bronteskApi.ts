import { plainFetch } from '../../cloud/fetch';
import { info, trace } from '../../shared/log';

trace('[bronteskApi] Initializing...');

/** Brontesk's local service, which Kestril uses to read 3D files: plain HTTP on the loopback address. */
export const BRONTESK_ORIGIN = 'http://127.0.0.1:53259';

/** Asks a running Brontesk to end. Never rejects: no service there is the usual case. */
export async function shutdownBrontesk(): Promise<void> {
  trace('[bronteskApi] <bronteskApi> shutdownBrontesk()');
  try {
    const reply = await plainFetch<unknown>({ method: 'POST', url: `${BRONTESK_ORIGIN}/events/shutdown`, logLabel: 'shutdownBrontesk()' });
    // A reply without a JSON body is not Brontesk's.
    if (reply === undefined) throw new Error('no JSON reply');
  } catch {
    info('[bronteskApi] Could not find a running instance of Brontesk');
  }
}
