import { subscribe } from 'node:diagnostics_channel';
import type { ClientRequest } from 'node:http';
import { cleanup } from '@testing-library/react';
import { toaster } from '../shared/toaster';

// A case ends what it started before the next case begins. A page whose sign-in is still under
// way when its case ends (a case that ran out of its bound, a request a proxy holds back) goes on
// without it: an answer, or the failure of a request whose proxy has closed, then reaches the
// page's callbacks during the next case, and its log lines, its toast and its native commands
// land there. `endCase`, the first step of a file's afterEach, therefore unmounts the page, ends
// what the case tied to itself (its proxies: what they still hold fails now, later requests are
// refused), and waits until no request of this process is under way any more and the page has
// taken the last answer in, so that all of it happens while the case's own log capture, toaster
// and fake shell are still in place.

// Taken before any case can fake the timers.
const realSetImmediate = globalThis.setImmediate;
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;

/**
 * What ends in the clean-up beyond the page itself: requests to the local stand-in that were
 * under way when the case ended (its proxies are closed by then, so only direct ones go on). One
 * such request took 80 ms on a loaded eight-core machine; the bound lies far beyond that, and within
 * afterEach's own 60 s.
 */
const SETTLE_MS = 30_000;

// Every HTTP request of this process that is under way, by what it asks for: the global fetch
// (undici, the user pool's library) and node:http (the AWS SDK, the HTTP bridge, the pool proxy).
const underWay = new Map<object, string>();
let changed = () => {};
const ended = (request: object) => {
  if (underWay.delete(request)) changed();
};
subscribe('undici:request:create', (m) => {
  const { request } = m as { request: { method: string; origin: string; path: string } };
  underWay.set(request, `fetch ${request.method} ${request.origin}${request.path}`);
});
subscribe('undici:request:trailers', (m) => ended((m as { request: object }).request));
subscribe('undici:request:error', (m) => ended((m as { request: object }).request));
subscribe('http.client.request.start', (m) => {
  const request = (m as { request: ClientRequest }).request;
  underWay.set(request, `http ${request.method} ${request.host}${request.path}`);
  // Emitted once for every request, answered, failed or destroyed.
  request.once('close', () => ended(request));
});

const endings: (() => Promise<void> | void)[] = [];

/** `end` runs when the case now running ends, after its page has been unmounted. */
export function endWithCase(end: () => Promise<void> | void): void {
  endings.push(end);
}

/** One turn of the event loop: the promise jobs and ticks that the last answer set off have run. */
const turn = () => new Promise<void>((resolve) => realSetImmediate(resolve));

/** Resolves once no request is under way; rejects, naming them, when `deadline` passes first. */
function noneUnderWay(deadline: number): Promise<void> {
  if (underWay.size === 0) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const timer = realSetTimeout(() => {
      changed = () => {};
      reject(new Error(`still under way ${SETTLE_MS} ms after the case ended: ${[...underWay.values()].join('; ')}`));
    }, Math.max(0, deadline - performance.now()));
    changed = () => {
      if (underWay.size > 0) return;
      changed = () => {};
      realClearTimeout(timer);
      resolve();
    };
  });
}

/**
 * Ends the case now running: unmounts its page, ends what it tied to itself (`endWithCase`), waits
 * until its requests have been answered or have failed and the page has taken that in, and
 * removes the toasts it left. For the head of afterEach, before the log capture ends.
 */
export async function endCase(): Promise<void> {
  cleanup();
  for (const end of endings.splice(0).reverse()) await end();
  const deadline = performance.now() + SETTLE_MS;
  // An answer can start the page's next request; the case has ended when a turn starts none.
  do {
    await noneUnderWay(deadline);
    await turn();
  } while (underWay.size > 0);
  toaster.remove();
}
