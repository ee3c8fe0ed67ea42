import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from './bounded.js';
import { fileURLToPath } from 'node:url';

const serverJs = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'server.js');
let tmp;
before(async () => {
  tmp = await fs.mkdtemp(path.join(os.tmpdir(), 'vellora-cloud-cli-'));
});
after(async () => {
  await fs.rm(tmp, { recursive: true, force: true });
});

/** Starts the CLI and resolves once its ready line is out (`onReady` runs as the line is read). */
function startCli(args, { onReady } = {}) {
  const child = spawn(process.execPath, [serverJs, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0 && !onReady?.done) {
        if (onReady) {
          onReady.done = true;
          onReady(child);
        }
        resolve(JSON.parse(out.slice(0, nl)));
      }
    });
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    child.on('exit', (code) => reject(new Error(`server ended with ${code} before it was ready: ${err}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, ready, exited };
}

function get(url, ca, servername) {
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca, servername }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
      })
      .on('error', reject);
  });
}

test('the command line prints its ports and CA when ready, serves the seed file, stops on SIGTERM', async () => {
  const stateDir = path.join(tmp, 'state');
  const caOut = path.join(tmp, 'out', 'cloud-ca.pem');
  const seedFile = path.join(tmp, 'seed.json');
  await fs.writeFile(seedFile, JSON.stringify({ banner: { isActive: true, status: 'error', content: 'Outage' } }));
  const prepared = startCli(['--prepare', '--state-dir', stateDir]);
  const preparedInfo = await prepared.ready;
  assert.equal((await prepared.exited).code, 0);
  assert.equal(preparedInfo.event, 'prepared');

  const first = startCli(['--port', '0', '--http-port', '0', '--state-dir', stateDir, '--ca-out', caOut, '--seed', seedFile]);
  const info = await first.ready;
  try {
    // What --prepare made is what the server then uses.
    assert.equal(info.updaterPubkey, preparedInfo.updaterPubkey);
    assert.equal(await fs.readFile(caOut, 'utf8'), await fs.readFile(preparedInfo.caPath, 'utf8'));
    assert.ok(info.httpsPort > 0 && info.httpPort > 0 && info.httpsPort !== info.httpPort);
    assert.equal(info.caPath, caOut);
    assert.equal(info.baseUrl, `https://127.0.0.1:${info.httpsPort}/api`);
    assert.equal(info.updaterEndpoint, `https://127.0.0.1:${info.httpsPort}/updater/launcher/{{target}}/{{current_version}}`);
    assert.match(info.userPoolId, /^[a-z]{2}-[a-z]+-\d_[0-9A-Za-z]{9}$/);
    assert.match(info.clientId, /^[a-z0-9]{26}$/);
    assert.match(info.identityPoolId, /^[a-z]{2}-[a-z]+-\d:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    const ca = await fs.readFile(caOut);
    // The certificate holds for the address and for the name localhost, trusting only our CA.
    const byIp = await get(info.statusUrl, ca);
    assert.equal(JSON.parse(byIp.body).data.attributes.content, 'Outage');
    const byName = await get(`https://localhost:${info.httpsPort}/prod/brackwold-status`, ca);
    assert.equal(byName.status, 200);
    await assert.rejects(get(info.statusUrl, undefined), /self-signed|unable to (get|verify)/);
  } finally {
    first.child.kill('SIGTERM');
  }
  assert.deepEqual(await first.exited, { code: 0, signal: null });

  // A second start on the same state folder keeps the CA and the updater key.
  const again = startCli(['--port', '0', '--http-port', 'off', '--state-dir', stateDir]);
  const info2 = await again.ready;
  try {
    assert.equal(info2.httpPort, null);
    assert.equal(info2.updaterPubkey, info.updaterPubkey);
    assert.equal(await fs.readFile(info2.caPath, 'utf8'), await fs.readFile(caOut, 'utf8'));
  } finally {
    again.child.kill('SIGTERM');
  }
  assert.equal((await again.exited).code, 0);
});

test('a SIGTERM sent the moment the ready line arrives stops the server cleanly', async () => {
  const stateDir = path.join(tmp, 'signal-state');
  assert.equal((await startCli(['--prepare', '--state-dir', stateDir]).exited).code, 0);
  // Each start is sent the signal from the handler that reads the line, with nothing in between.
  for (let i = 0; i < 5; i += 1) {
    const started = startCli(['--port', '0', '--http-port', 'off', '--state-dir', stateDir], { onReady: (child) => child.kill('SIGTERM') });
    await started.ready;
    assert.deepEqual(await started.exited, { code: 0, signal: null }, `start ${i + 1}`);
  }
});

test('bad options end with a usage message', async () => {
  const bad = startCli(['--port', 'eighty']);
  await assert.rejects(bad.ready, /port number/);
  assert.equal((await bad.exited).code, 2);
});
