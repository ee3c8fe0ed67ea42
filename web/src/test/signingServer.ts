import aws4 from 'aws4';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

// A real HTTP server that checks every request's AWS Signature Version 4 with aws4 (an
// implementation independent of ours) and records what arrived, byte for byte.

export const TEST_CREDENTIALS = {
  accessKeyId: 'ASIATESTKEY0000001',
  secretAccessKey: 'test/secret+key=0000000000000000000001',
  sessionToken: 'test-session-token/with+odd=chars',
};

export interface ReceivedRequest {
  method: string;
  /** Path and query as sent. */
  url: string;
  headers: Record<string, string>;
  body: string;
  /** What aws4 says about the signature: "valid", or why not. */
  signature: string;
  signedHeaders: string[];
}

export interface Reply {
  status: number;
  body: string;
}

export interface SigningServer {
  origin: string;
  received: ReceivedRequest[];
  /** The next reply (status and body text); 200 with "{}" unless set. */
  reply: { status: number; body: string };
  /**
   * When set, answers each request in its place (also later, through a promise); undefined
   * leaves that request to `reply`.
   */
  respond?: (request: ReceivedRequest) => Reply | Promise<Reply> | undefined;
  close(): Promise<void>;
}

function check(req: IncomingMessage, body: string, region: string): { signature: string; signedHeaders: string[] } {
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$/.exec(
    String(req.headers.authorization ?? ''),
  );
  if (!m) return { signature: 'no Authorization header of the expected form', signedHeaders: [] };
  const [, keyId, day, scopeRegion, service, signedList, signature] = m;
  const signedHeaders = signedList.split(';');
  if (keyId !== TEST_CREDENTIALS.accessKeyId) return { signature: `unknown key ${keyId}`, signedHeaders };
  if (scopeRegion !== region || service !== 'execute-api') return { signature: `scope ${scopeRegion}/${service}`, signedHeaders };
  const date = String(req.headers['x-amz-date'] ?? '');
  if (date.slice(0, 8) !== day) return { signature: 'date and scope differ', signedHeaders };
  const headers: Record<string, string> = {};
  for (const name of signedHeaders) {
    // The pages sign the host name alone, as the hosted API sees it on port 443.
    if (name === 'host') headers.host = String(req.headers.host).replace(/:\d+$/, '');
    else if (req.headers[name] !== undefined) headers[name] = String(req.headers[name]);
    else return { signature: `signed header ${name} not sent`, signedHeaders };
  }
  const signer = new aws4.RequestSigner(
    {
      host: headers.host,
      method: String(req.method),
      path: String(req.url),
      headers,
      body,
      service: 'execute-api',
      region,
      doNotModifyHeaders: true,
      extraHeadersToInclude: Object.fromEntries(signedHeaders.map((h) => [h, true])),
    },
    TEST_CREDENTIALS,
  );
  signer.prepareRequest();
  signer.datetime = date;
  if (signer.signedHeaders() !== signedList) return { signature: `aws4 signs ${signer.signedHeaders()}`, signedHeaders };
  return { signature: signer.signature() === signature ? 'valid' : 'signature differs', signedHeaders };
}

export async function startSigningServer(region = 'eu-west-1'): Promise<SigningServer> {
  const received: ReceivedRequest[] = [];
  const state: SigningServer = {
    origin: '',
    received,
    reply: { status: 200, body: '{}' },
    close: async () => {},
  };
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, String(v)]));
      const request = { method: String(req.method), url: String(req.url), headers, body, ...check(req, body, region) };
      received.push(request);
      void Promise.resolve(state.respond?.(request)).then((answer) => {
        const { status, body: text } = answer ?? state.reply;
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(text);
      });
    });
  });
  // An idle connection is closed by the client alone (as the cloud stand-in does): a client busy
  // past Node's 5 s default would otherwise send its next request on a connection already closed.
  server.keepAliveTimeout = 0;
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  state.close = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return state;
}
