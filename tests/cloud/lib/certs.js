// A test certificate authority and a server certificate for 127.0.0.1 and localhost, made
// with the openssl command. Kept in the state folder and reused while still valid, so a
// launcher build or a harness that trusts the CA keeps working across restarts.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const DAYS = 30;

async function exists(p) {
  try {
    await fs.access(p);
    return true;
  } catch {
    return false;
  }
}

async function stillValid(caPath, certPath, keyPath) {
  if (!(await exists(caPath)) || !(await exists(certPath)) || !(await exists(keyPath))) return false;
  try {
    const ca = new crypto.X509Certificate(await fs.readFile(caPath));
    const cert = new crypto.X509Certificate(await fs.readFile(certPath));
    const dayAhead = Date.now() + 24 * 3600 * 1000;
    return cert.verify(ca.publicKey) && new Date(cert.validTo).getTime() > dayAhead && new Date(ca.validTo).getTime() > dayAhead
      && cert.checkIP('127.0.0.1') !== undefined && cert.checkHost('localhost') !== undefined;
  } catch {
    return false;
  }
}

/** Returns {caPath, certPath, keyPath, ca, cert, key} (the last three as PEM buffers). */
export async function ensureCertificates(stateDir, caOut) {
  const dir = path.join(stateDir, 'tls');
  await fs.mkdir(dir, { recursive: true });
  const caPath = path.join(dir, 'ca.pem');
  const caKey = path.join(dir, 'ca.key');
  const certPath = path.join(dir, 'server.pem');
  const keyPath = path.join(dir, 'server.key');
  if (!(await stillValid(caPath, certPath, keyPath))) {
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    await run('openssl', [
      'req', '-x509', ...ec, '-keyout', caKey, '-out', caPath, '-days', String(DAYS),
      '-subj', '/CN=Vellora Test Cloud CA (test only)',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ]);
    const csr = path.join(dir, 'server.csr');
    await run('openssl', ['req', '-new', ...ec, '-keyout', keyPath, '-out', csr, '-subj', '/CN=127.0.0.1']);
    const ext = path.join(dir, 'server.ext');
    await fs.writeFile(
      ext,
      'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n' +
        'extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n',
    );
    await run('openssl', [
      'x509', '-req', '-in', csr, '-CA', caPath, '-CAkey', caKey, '-CAcreateserial',
      '-out', certPath, '-days', String(DAYS), '-extfile', ext,
    ]);
    await fs.rm(csr, { force: true });
  }
  const ca = await fs.readFile(caPath);
  let caFile = caPath;
  if (caOut) {
    await fs.mkdir(path.dirname(path.resolve(caOut)), { recursive: true });
    await fs.writeFile(caOut, ca);
    caFile = path.resolve(caOut);
  }
  return { caPath: caFile, certPath, keyPath, ca, cert: await fs.readFile(certPath), key: await fs.readFile(keyPath) };
}
