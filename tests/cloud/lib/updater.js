// Update endpoints: the per-application lookup (answering {url, version}) with the ZIP
// archives it names, and the launcher's own release description with minisign-signed packages.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import * as minisign from '../minisign.js';
import { APP_NAMES, archiveKey, buildArchive, recorderScript, zipOf } from './apppackages.js';

const run = promisify(execFile);

async function tarGzOf(name, data) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'vellora-cloud-pkg-'));
  try {
    await fs.writeFile(path.join(dir, name), data, { mode: 0o755 });
    const out = path.join(dir, 'package.tar.gz');
    await run('tar', ['-czf', out, '-C', dir, '--owner=0', '--group=0', name]);
    return await fs.readFile(out);
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}

export const LAUNCHER_MODES = ['none', 'signed', 'tampered', 'wrong-key', 'truncated-signature'];
export const PACKAGE_FORMATS = ['raw', 'zip', 'tar.gz'];

const VERSION_TEXT = /^[0-9A-Za-z.+-]{1,40}$/;

export class Updater {
  constructor(store, keys) {
    this.store = store;
    this.trustedKey = keys.trusted;
    this.otherKey = keys.other;
    this.archives = new Map(); // archiveKey -> Buffer
    this.launcherCache = null;
  }

  archiveName(app, version) {
    return `${APP_NAMES[app]}-${version}.zip`;
  }

  /** The offer of `app` when it is for `version` (its layout and download controls apply). */
  offerFor(app, version) {
    const offer = this.store.apps?.[app];
    return offer && offer.version === version ? offer : undefined;
  }

  async archive(app, version) {
    const offer = this.offerFor(app, version);
    const key = archiveKey(app, version, offer);
    if (!this.archives.has(key)) this.archives.set(key, await buildArchive(app, version, offer));
    return this.archives.get(key);
  }

  /** Builds the archives of every offered version, so downloads need no work. */
  async prepare() {
    for (const [app, offer] of Object.entries(this.store.apps ?? {})) {
      if (APP_NAMES[app] && offer?.version && VERSION_TEXT.test(offer.version)) await this.archive(app, offer.version);
    }
    await this.launcherPackage();
  }

  /** GET /updater/<app>/win64/<version>: [status, body]. */
  appLookup(app, origin) {
    const offer = this.store.apps?.[app];
    if (!APP_NAMES[app] || offer === undefined) return [404, { message: `No application ${app}` }];
    if (offer === null) return [200, null];
    if (offer.status !== undefined || offer.body !== undefined) return [offer.status ?? 200, offer.body ?? null];
    if (!VERSION_TEXT.test(String(offer.version))) return [200, { url: offer.url ?? null, version: offer.version }];
    return [200, { url: offer.url ?? `${origin}/downloads/${this.archiveName(app, offer.version)}`, version: offer.version }];
  }

  async download(name) {
    const m = /^(Kestril|Lumivar|Brontesk)-([0-9A-Za-z.+-]+)\.zip$/.exec(name);
    if (m) {
      const app = m[1].toLowerCase();
      return { data: await this.archive(app, m[2]), type: 'application/zip', control: this.offerFor(app, m[2])?.download ?? {} };
    }
    const pkg = await this.launcherPackage();
    if (pkg && name === pkg.fileName) {
      return { data: pkg.served, type: 'application/octet-stream', omitLength: this.store.launcher?.omitContentLength === true };
    }
    return null;
  }

  /**
   * The launcher package for the current seed: the bytes signed and the bytes served
   * (different for "tampered"), and the signature for the release description.
   */
  async launcherPackage() {
    const seed = this.store.launcher ?? { mode: 'none' };
    const key = JSON.stringify(seed);
    if (this.launcherCache?.key === key) return this.launcherCache.pkg;
    let pkg = null;
    if (seed.mode && seed.mode !== 'none') {
      if (!LAUNCHER_MODES.includes(seed.mode)) throw new Error(`unknown launcher mode ${seed.mode}`);
      const exeName = seed.executableName ?? 'Vellora';
      const exe = seed.packageFile
        ? await fs.readFile(seed.packageFile)
        : Buffer.from(recorderScript(`Vellora ${seed.version}`), 'utf8');
      const format = seed.format ?? 'raw';
      let data;
      let fileName;
      if (format === 'raw') {
        data = exe;
        fileName = `${exeName}-${seed.version}`;
      } else if (format === 'zip') {
        data = await zipOf([{ name: exeName, data: exe, mode: 0o100755 }]);
        fileName = `${exeName}-${seed.version}.zip`;
      } else if (format === 'tar.gz') {
        data = await tarGzOf(exeName, exe);
        fileName = `${exeName}-${seed.version}.tar.gz`;
      } else {
        throw new Error(`unknown launcher package format ${format}`);
      }
      fileName = `launcher/${fileName}`;
      const signingKey = seed.mode === 'wrong-key' ? this.otherKey : this.trustedKey;
      const signatureText = minisign.sign(data, signingKey, {
        prehashed: seed.prehashed !== false,
        trustedComment: `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${path.basename(fileName)}`,
      });
      let signature = Buffer.from(signatureText, 'utf8').toString('base64');
      if (seed.mode === 'truncated-signature') signature = Buffer.from(signatureText.split('\n').slice(0, 2).join('\n'), 'utf8').toString('base64');
      let served = data;
      if (seed.mode === 'tampered') {
        served = Buffer.from(data);
        const at = Math.floor(served.length / 2);
        served[at] ^= 0x01;
      }
      pkg = { fileName, signed: data, served, signature };
    }
    this.launcherCache = { key, pkg };
    return pkg;
  }

  /** GET /updater/launcher/<target>/<version>: [status, body or null]. */
  async launcherRelease(origin) {
    const seed = this.store.launcher ?? { mode: 'none' };
    const pkg = await this.launcherPackage();
    if (!pkg) return [204, null];
    const platform = { url: `${origin}/downloads/${pkg.fileName}`, signature: pkg.signature };
    return [
      200,
      {
        version: seed.version,
        notes: seed.notes ?? '',
        pub_date: seed.pubDate ?? new Date().toISOString(),
        platforms: { 'linux-x86_64': platform, 'windows-x86_64': platform },
      },
    ];
  }
}
