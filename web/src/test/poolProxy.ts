import { createServer, request, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { endWithCase } from './caseEnd';

// A real HTTP server in front of the cloud stand-in's user pool. Every call goes on to the
// stand-in unchanged; a test can hold a call of one operation back until it lets it go, or answer
// the page with another reply after the stand-in has done its part (the pool then has acted on
// the call, as the hosted pool would before it asks for a further step).
// A proxy belongs to the case that started it and closes when that case ends (see caseEnd).

export interface PoolReply {
  status: number;
  body: unknown;
}

export interface PoolCall {
  /** The operation without its service, e.g. "RevokeToken". */
  operation: string;
  body: Record<string, unknown>;
}

export interface PoolRule {
  /** The call is sent on once this settles. */
  hold?: Promise<unknown>;
  /** What the page gets in place of the stand-in's reply. */
  reply?: (upstream: PoolReply) => PoolReply;
}

export interface PoolProxy {
  /** The user-pool endpoint for the page settings. */
  endpoint: string;
  /** Rules by operation; a rule applies to every call of its operation until removed. */
  rules: Map<string, (call: PoolCall) => PoolRule | undefined>;
  /** Operations whose reply has reached the page, in order. */
  answered: string[];
  /** Resolves once a call of `operation` has been answered (counting earlier ones). */
  whenAnswered(operation: string): Promise<void>;
  close(): Promise<void>;
}

export async function startPoolProxy(upstreamPort: number): Promise<PoolProxy> {
  const rules = new Map<string, (call: PoolCall) => PoolRule | undefined>();
  const answered: string[] = [];
  const waiting: { operation: string; done: () => void }[] = [];

  const forward = (headers: Record<string, string>, body: Buffer) =>
    new Promise<PoolReply & { headers: Record<string, string> }>((resolve, reject) => {
      const req = request(
        { host: '127.0.0.1', port: upstreamPort, path: '/', method: 'POST', headers: { ...headers, 'content-length': String(body.length) } },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            const replyHeaders: Record<string, string> = {};
            for (const name of ['content-type', 'x-amzn-errortype', 'x-amzn-requestid']) {
              const value = res.headers[name];
              if (typeof value === 'string') replyHeaders[name] = value;
            }
            resolve({ status: res.statusCode ?? 502, body: text ? JSON.parse(text) : {}, headers: replyHeaders });
          });
        },
      );
      req.on('error', reject);
      req.end(body);
    });

  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', async () => {
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', Connection: 'close' };
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors);
        res.end();
        return;
      }
      const raw = Buffer.concat(chunks);
      const target = String(req.headers['x-amz-target'] ?? '');
      const operation = target.slice(target.indexOf('.') + 1);
      const headers: Record<string, string> = {};
      for (const name of ['content-type', 'x-amz-target', 'x-amz-user-agent']) {
        const value = req.headers[name];
        if (typeof value === 'string') headers[name] = value;
      }
      try {
        const rule = rules.get(operation)?.({ operation, body: raw.length ? JSON.parse(raw.toString('utf8')) : {} });
        if (rule?.hold) await rule.hold;
        const upstream = await forward(headers, raw);
        const reply = rule?.reply ? rule.reply(upstream) : upstream;
        const text = JSON.stringify(reply.body);
        res.writeHead(reply.status, {
          ...(reply === upstream ? upstream.headers : { 'content-type': 'application/x-amz-json-1.1' }),
          ...cors,
          'Content-Length': Buffer.byteLength(text),
        });
        res.end(text, () => {
          answered.push(operation);
          for (const w of waiting.filter((x) => x.operation === operation)) w.done();
        });
      } catch (err) {
        res.writeHead(502, cors);
        res.end(String(err));
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  let closed: Promise<void> | undefined;
  // What it still holds fails at once; later requests are refused.
  const close = () =>
    (closed ??= new Promise<void>((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    }));
  endWithCase(close);
  return {
    endpoint: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
    rules,
    answered,
    whenAnswered: (operation) =>
      answered.includes(operation) ? Promise.resolve() : new Promise((done) => waiting.push({ operation, done })),
    close,
  };
}
