// One process serving every endpoint of the stand-in over HTTPS (and plain HTTP on a second
// port), with the admin paths that tests use to seed and read the store.
import fs from 'node:fs/promises';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import * as minisign from '../minisign.js';
import { ensureCertificates } from './certs.js';
import { ServiceError, corsHeaders, preflightHeaders, readBody, requestId, send, sendJson } from './http.js';
import { IdentityPool } from './identitypool.js';
import { createSigningKey, jwks } from './jwt.js';
import { REST_PATHS, RestApi, verifySignature } from './restapi.js';
import { SeedError, Store } from './store.js';
import { TEST_ENVIRONMENT_HOST, TEST_ENVIRONMENT_SEED } from './environments.js';
import { serveArchive } from './apppackages.js';
import { Updater } from './updater.js';
import { UserPool } from './userpool.js';

const JSON_11 = 'application/x-amz-json-1.1';
// The hosted API is reached under a stage path; the pages' base address in test builds
// carries it (https://127.0.0.1:<port>/api), and the bare paths answer too.
const API_PREFIX = '/api';
const STATUS_PATH = '/prod/brackwold-status';

async function loadOrCreateUpdaterKey(stateDir) {
  const file = path.join(stateDir, 'updater-key.json');
  let kp;
  try {
    kp = minisign.importKeyPair(await fs.readFile(file, 'utf8'));
  } catch {
    kp = minisign.generateKeyPair();
    await fs.writeFile(file, minisign.exportKeyPair(kp), { mode: 0o600 });
  }
  await fs.writeFile(path.join(stateDir, 'updater.pub'), minisign.publicKeyFile(kp));
  await fs.writeFile(path.join(stateDir, 'updater.pub.b64'), `${minisign.publicKeyBase64(kp)}\n`);
  return kp;
}

function listen(server, port, host) {
  // An idle kept-alive connection is only ever closed by the client. Node's server closes one
  // after 5 s of quiet by default, and a client whose event loop is busy meanwhile (a sign-in's SRP
  // arithmetic, a page rendering on a loaded machine) cannot see that close before it sends its
  // next request on the same connection, which then fails with ECONNRESET or "other side closed".
  // The clients (undici, curl, WebKit) drop idle connections of their own accord.
  server.keepAliveTimeout = 0;
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

/** Prepares the state folder (test CA, server certificate, updater key) without serving. */
export async function prepareState({ stateDir, caOut } = {}) {
  const dir = path.resolve(stateDir ?? (await fs.mkdtemp(path.join(os.tmpdir(), 'vellora-cloud-'))));
  await fs.mkdir(dir, { recursive: true });
  const tls = await ensureCertificates(dir, caOut);
  const updaterKey = await loadOrCreateUpdaterKey(dir);
  return { stateDir: dir, tls, updaterKey };
}

/**
 * Starts the stand-in. Options: port (HTTPS, 0 = any free), httpPort (0 = any free,
 * null = no plain listener), host, stateDir, caOut, seed (object). Resolves to a handle
 * with the ports, the paths, the store and close().
 */
export async function startServer(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const { stateDir, tls, updaterKey } = await prepareState(options);
  const store = new Store(options.seed ?? {});
  const jwtKey = createSigningKey();
  // Two separate clouds: the default one, and the "test" environment's, which the pages reach
  // under the host name "localhost" (lib/environments.js). Each has its own store and services.
  const services = (envStore) => {
    const userPool = new UserPool(envStore, jwtKey);
    return { store: envStore, userPool, identityPool: new IdentityPool(envStore, userPool), restApi: new RestApi(envStore) };
  };
  const environments = { default: services(store), test: services(new Store(TEST_ENVIRONMENT_SEED)) };
  const hostName = (req) => String(req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
  const envOf = (req) => (hostName(req) === TEST_ENVIRONMENT_HOST ? environments.test : environments.default);
  const updater = new Updater(store, { trusted: updaterKey, other: minisign.generateKeyPair() });
  await updater.prepare();

  async function handleJsonService(req, res, target) {
    const { store, userPool, identityPool } = envOf(req);
    const dot = target.indexOf('.');
    const service = target.slice(0, dot);
    const action = target.slice(dot + 1);
    const headers = { 'Content-Type': JSON_11, 'x-amzn-RequestId': requestId() };
    const fail = (err) => {
      sendJson(req, res, err.status ?? 400, { __type: err.type, message: err.message }, { ...headers, 'Content-Type': JSON_11, 'x-amzn-ErrorType': `${err.type}:` });
    };
    let params;
    try {
      const raw = await readBody(req);
      params = raw.length ? JSON.parse(raw.toString('utf8')) : {};
      if (params === null || typeof params !== 'object') throw new Error('not an object');
    } catch {
      return fail(new ServiceError('SerializationException', 'Request body is not valid JSON'));
    }
    const fault = store.takeFault({ target, method: req.method, path: null });
    if (fault) {
      return sendJson(req, res, fault.status, fault.body ?? { __type: fault.type ?? 'InternalErrorException', message: fault.message ?? 'Injected fault' }, headers);
    }
    try {
      let result;
      if (service === 'AWSCognitoIdentityProviderService') result = userPool.handle(action, params);
      else if (service === 'AWSCognitoIdentityService') result = identityPool.handle(action, params);
      else throw new ServiceError('UnknownOperationException', `Unknown service ${service}`);
      sendJson(req, res, 200, result, headers);
    } catch (err) {
      if (!(err instanceof ServiceError)) throw err;
      fail(err);
    }
  }

  async function handleAdmin(req, res, url) {
    const route = `${req.method} ${url.pathname}`;
    // ?env=test reads or seeds the "test" environment's store; a reset resets both.
    const { store } = url.searchParams.get('env') === 'test' ? environments.test : environments.default;
    if (route === 'GET /__admin/state') return sendJson(req, res, 200, store.snapshot());
    if (route === 'POST /__admin/seed' || route === 'POST /__admin/reset') {
      let seed = {};
      if (route === 'POST /__admin/seed') {
        try {
          seed = JSON.parse((await readBody(req)).toString('utf8') || '{}');
        } catch {
          return sendJson(req, res, 400, { message: 'seed is not valid JSON' });
        }
      }
      try {
        if (route === 'POST /__admin/reset') for (const env of Object.values(environments)) env.store.reset();
        else store.seed(seed);
        await updater.prepare();
      } catch (err) {
        if (err instanceof SeedError) return sendJson(req, res, 400, { message: err.message });
        throw err;
      }
      return sendJson(req, res, 200, { ok: true });
    }
    if (route === 'GET /__admin/updater-pubkey') {
      const format = url.searchParams.get('format');
      if (format === 'file') return send(req, res, 200, minisign.publicKeyFile(updaterKey), { 'Content-Type': 'text/plain' });
      if (format === 'json') {
        return sendJson(req, res, 200, {
          pubkey: minisign.publicKeyBase64(updaterKey),
          file: minisign.publicKeyFile(updaterKey),
          keyId: minisign.keyIdHex(updaterKey.keyId),
        });
      }
      return send(req, res, 200, minisign.publicKeyBase64(updaterKey), { 'Content-Type': 'text/plain' });
    }
    if (route === 'GET /__admin/ca') return send(req, res, 200, tls.ca, { 'Content-Type': 'application/x-pem-file' });
    return sendJson(req, res, 404, { message: `No admin path ${url.pathname}` });
  }

  async function handle(req, res) {
    const { store, restApi } = envOf(req);
    const url = new URL(req.url, 'http://stand-in');
    const target = req.headers['x-amz-target'];
    const entry = { time: new Date().toISOString(), method: req.method, path: url.pathname + url.search };
    if (target) entry.target = target;
    // 'close', not 'finish': a reply that a test control cuts off half way is never finished,
    // and it must be in the log all the same.
    res.on('close', () => {
      entry.status = res.statusCode;
      if (!res.writableFinished) entry.cut = true;
      if (!url.pathname.startsWith('/__admin/')) store.logRequest(entry);
    });

    if (req.method === 'OPTIONS') return send(req, res, 204, null, preflightHeaders(req));
    if (req.method === 'POST' && typeof target === 'string' && target.includes('.')) return handleJsonService(req, res, target);
    if (url.pathname.startsWith('/__admin/')) return handleAdmin(req, res, url);

    const p = url.pathname === API_PREFIX || url.pathname.startsWith(`${API_PREFIX}/`) ? url.pathname.slice(API_PREFIX.length) || '/' : url.pathname;
    const origin = `${req.socket.encrypted ? 'https' : 'http'}://${req.headers.host}`;
    const rawBody = await readBody(req);
    const fault = store.takeFault({ target: null, method: req.method, path: p });
    if (fault) {
      if (fault.body === undefined || fault.body === null) return send(req, res, fault.status, null);
      return sendJson(req, res, fault.status, fault.body);
    }

    if (REST_PATHS.has(p)) {
      try {
        const creds = verifySignature(store, req, rawBody);
        let body = {};
        if (rawBody.length) {
          try {
            body = JSON.parse(rawBody.toString('utf8'));
          } catch {
            throw new ServiceError('BadRequest', 'Invalid request body', 400);
          }
        }
        if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new ServiceError('BadRequest', 'Invalid request body', 400);
        // Kept in the request log, keys in the order they came, so tests can check what was sent.
        if (rawBody.length) entry.body = body;
        const [status, reply] = restApi.handle(req.method, p, url.searchParams, body, creds, rawBody.length > 0);
        return sendJson(req, res, status, reply);
      } catch (err) {
        if (!(err instanceof ServiceError)) throw err;
        return sendJson(req, res, err.status, { message: err.message }, { 'x-amzn-ErrorType': err.type });
      }
    }

    let m;
    if (req.method === 'GET' && (m = /^\/updater\/launcher\/([^/]+)\/([^/]+)$/.exec(p))) {
      const [status, reply] = await updater.launcherRelease(origin);
      return status === 204 ? send(req, res, 204, null) : sendJson(req, res, status, reply);
    }
    if (req.method === 'GET' && (m = /^\/updater\/([a-z]+)\/win64\/([^/]+)$/.exec(p))) {
      const [status, reply] = updater.appLookup(m[1], origin);
      return sendJson(req, res, status, reply);
    }
    if ((req.method === 'GET' || req.method === 'HEAD') && p.startsWith('/downloads/')) {
      let name;
      try {
        name = decodeURIComponent(p.slice('/downloads/'.length));
      } catch {
        return sendJson(req, res, 404, { message: 'Not Found' });
      }
      const file = await updater.download(name);
      if (!file) return sendJson(req, res, 404, { message: 'Not Found' });
      if (file.control) return serveArchive(req, res, file.data, file.control);
      if (file.omitLength) {
        // Chunked, so the client learns the size only at the end (a download without a length).
        res.writeHead(200, { ...corsHeaders(req), 'Content-Type': file.type });
        return res.end(req.method === 'HEAD' ? undefined : file.data);
      }
      return send(req, res, 200, file.data, { 'Content-Type': file.type });
    }
    if (req.method === 'GET' && url.pathname === STATUS_PATH) {
      const banner = store.banner ?? {};
      const status = banner.httpStatus ?? 200;
      if (status === 204 || status === 304) return send(req, res, status, null);
      const body = banner.body !== undefined ? banner.body : {
        data: { id: 1, attributes: { isActive: banner.isActive ?? false, status: banner.status ?? 'info', content: banner.content ?? '' } },
      };
      return sendJson(req, res, status, body);
    }
    if (req.method === 'GET' && url.pathname === `/${store.config.userPool.id}/.well-known/jwks.json`) {
      return sendJson(req, res, 200, jwks(jwtKey));
    }
    return sendJson(req, res, 404, { message: 'Not Found' });
  }

  const onRequest = (req, res) => {
    handle(req, res).catch((err) => {
      process.stderr.write(`vellora-cloud: internal error on ${req.method} ${req.url}: ${err.stack ?? err}\n`);
      if (!res.headersSent) sendJson(req, res, 500, { message: 'Internal error of the test cloud' });
      else res.destroy();
    });
  };

  const httpsServer = https.createServer({ key: tls.key, cert: tls.cert }, onRequest);
  const httpsPort = await listen(httpsServer, options.port ?? 8443, host);
  let httpServer = null;
  let httpPort = null;
  if (options.httpPort !== null && options.httpPort !== undefined && options.httpPort >= 0) {
    httpServer = http.createServer(onRequest);
    httpPort = await listen(httpServer, options.httpPort, host);
  }

  const httpsOrigin = `https://${host}:${httpsPort}`;
  const info = {
    event: 'ready',
    httpsPort,
    httpPort,
    caPath: tls.caPath,
    stateDir,
    updaterPubkeyPath: path.join(stateDir, 'updater.pub'),
    updaterPubkey: minisign.publicKeyBase64(updaterKey),
    baseUrl: `${httpsOrigin}${API_PREFIX}`,
    httpBaseUrl: httpPort === null ? null : `http://${host}:${httpPort}${API_PREFIX}`,
    userPoolEndpoint: `${httpsOrigin}/`,
    identityPoolEndpoint: `${httpsOrigin}/`,
    statusUrl: `${httpsOrigin}${STATUS_PATH}`,
    updaterEndpoint: `${httpsOrigin}/updater/launcher/{{target}}/{{current_version}}`,
    region: store.config.region,
    userPoolId: store.config.userPool.id,
    clientId: store.config.userPool.clientId,
    identityPoolId: store.config.identityPool.id,
  };

  const closeServer = (server) =>
    new Promise((resolve) => {
      if (!server) return resolve();
      server.close(() => resolve());
      server.closeAllConnections?.();
    });

  return {
    ...info,
    store,
    info,
    ca: tls.ca,
    updaterKey,
    async close() {
      await Promise.all([closeServer(httpsServer), closeServer(httpServer)]);
    },
  };
}
