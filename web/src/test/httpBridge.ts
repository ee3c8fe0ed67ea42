import { request as httpRequest } from 'node:http';
import { channelId, type FakeShell } from './fakeShell';

// The shell's HTTP commands answered by real requests from this process (plain HTTP only), so
// page code that fetches through the shell talks to a real server in the tests. The headers go
// out exactly as the page handed them to the shell (plus the Host and Content-Length that any
// HTTP layer adds).

interface Pending {
  clientConfig: { method: string; url: string; headers: [string, string][]; data: string | null };
  body?: Buffer;
  /** The request on its way, which fetch_cancel ends as the shell does. */
  request?: ReturnType<typeof httpRequest>;
}

export function bridgeHttp(shell: FakeShell): void {
  const pending = new Map<number, Pending>();
  let nextRid = 1;

  shell.on('plugin:http|fetch', (args) => {
    const clientConfig = args.clientConfig as Pending['clientConfig'];
    if (!clientConfig.url.startsWith('http://')) {
      throw `url not allowed on the configured scope: ${clientConfig.url}`;
    }
    const rid = nextRid++;
    pending.set(rid, { clientConfig });
    return rid;
  });
  shell.on('plugin:http|fetch_send', (args) => {
    const entry = pending.get(Number(args.rid));
    if (!entry) throw 'unknown request';
    const { method, url, headers, data } = entry.clientConfig;
    const payload = data === null ? undefined : Buffer.from(data, 'base64');
    return new Promise((resolve, reject) => {
      const sent: Record<string, string> = Object.fromEntries(headers);
      if (payload) sent['content-length'] = String(payload.length);
      const req = httpRequest(url, { method, headers: sent }, (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (chunk: Buffer) => chunks.push(chunk));
        res.on('end', () => {
          const rid = nextRid++;
          pending.set(rid, { clientConfig: entry.clientConfig, body: Buffer.concat(chunks) });
          const replyHeaders: [string, string][] = [];
          for (let i = 0; i < res.rawHeaders.length; i += 2) replyHeaders.push([res.rawHeaders[i], res.rawHeaders[i + 1]]);
          resolve({ status: res.statusCode, statusText: res.statusMessage ?? '', url, headers: replyHeaders, rid });
        });
      });
      entry.request = req;
      req.on('error', (err) => reject(`error sending request for url (${url}): ${err.message}`));
      req.end(payload);
    });
  });
  shell.on('plugin:http|fetch_read_body', (args) => {
    const entry = pending.get(Number(args.rid));
    const id = channelId(args.streamChannel);
    const body = entry?.body ?? Buffer.alloc(0);
    shell.pushChannel(id, ...(body.length ? [{ data: body.toString('base64') }] : []), { end: true });
    return null;
  });
  shell.on('plugin:http|fetch_cancel', (args) => {
    pending.get(Number(args.rid))?.request?.destroy();
    return null;
  });
  shell.on('plugin:resources|close', (args) => {
    pending.delete(Number(args.rid));
    return null;
  });
}
