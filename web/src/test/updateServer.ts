import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

// A real HTTP server standing in for the maker's update lookup: per application (its name in
// lower case) the status and JSON body to answer. Unknown paths answer 404.

export interface Offer {
  status?: number;
  /** Sent as its JSON text; a string is sent as it is. */
  body: unknown;
}

export interface UpdateServer {
  origin: string;
  /** Paths asked for, in order. */
  received: string[];
  offers: Record<string, Offer>;
  /** While true, each request waits in `parked` until the test answers it. */
  hold: boolean;
  /** Answers of held requests, in the order the requests came; each answers with the offer of its moment. */
  parked: (() => void)[];
  /** Every application offers `version` at /downloads/<App>-<version>.zip. */
  offerAll(version: string): void;
  close(): Promise<void>;
}

export async function startUpdateServer(): Promise<UpdateServer> {
  const received: string[] = [];
  const offers: Record<string, Offer> = {};
  const parked: (() => void)[] = [];
  const server: Server = createServer((req, res) => {
    const path = (req.url ?? '').split('?')[0];
    received.push(path);
    if (state.hold) parked.push(() => answer(path, res));
    else answer(path, res);
  });
  const answer = (path: string, res: ServerResponse) => {
    const m = /\/updater\/([a-z]+)\/win64\/[^/]+$/.exec(path);
    const offer = m ? offers[m[1]] : undefined;
    const status = offer ? (offer.status ?? 200) : 404;
    const text = offer ? (typeof offer.body === 'string' ? offer.body : JSON.stringify(offer.body)) : '{"message":"Not Found"}';
    // No connection is kept for a later request: one that outlives a case could be reused after
    // the server dropped it, and the request would fail for no reason of the page's.
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), Connection: 'close' });
    res.end(text);
  };
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const state: UpdateServer = {
    origin,
    received,
    offers,
    hold: false,
    parked,
    offerAll(version) {
      for (const [app, title] of [
        ['kestril', 'Kestril'],
        ['lumivar', 'Lumivar'],
        ['brontesk', 'Brontesk'],
      ]) {
        offers[app] = { body: { url: `${origin}/downloads/${title}-${version}.zip`, version } };
      }
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
  return state;
}
