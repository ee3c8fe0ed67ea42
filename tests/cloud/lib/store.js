// The stand-in's one in-memory store: what a seed sets (pools, users, domains, modules,
// access lists, update offers, the status notice, injected faults) and what the services
// record while they run (sign-in exchanges, issued tokens, credentials, reset codes).
import crypto from 'node:crypto';
import fs from 'node:fs';
import { checkOffer } from './apppackages.js';
import { makeVerifier } from './srp.js';

export const DEFAULT_SEED = Object.freeze({
  region: 'eu-west-1',
  userPool: {
    id: 'eu-west-1_VlTest001',
    clientId: 'v3ll0rat35tc113nt000000001',
    tokenLifetimeSeconds: 3600,
    refreshTokenLifetimeSeconds: 30 * 24 * 3600,
    // Moves the auth_time claim of new sessions (negative: the sign-in happened earlier).
    authTimeShiftSeconds: 0,
    // Leaves auth_time out of access tokens altogether.
    omitAuthTime: false,
    challengeLifetimeSeconds: 180,
    codeLifetimeSeconds: 3600,
    forgotPasswordLimit: 5,
    codeAttemptLimit: 5,
  },
  identityPool: {
    id: 'eu-west-1:3f1d7c2a-8b4e-4f6a-9c0d-5e2b1a7f9c31',
    credentialsLifetimeSeconds: 3600,
  },
  users: [
    { email: 'test.user@example.com', password: 'Test-Passw0rd!' },
    { email: 'colleague@example.com', password: 'Colleague-Passw0rd!' },
    { email: 'new.user@example.com', password: 'Temp-Passw0rd1!', status: 'FORCE_CHANGE_PASSWORD' },
  ],
  domains: [
    { domainId: 'd-0001', domainName: 'Alpha Works', domainOwner: 'test.user@example.com' },
    { domainId: 'd-0002', domainName: 'Beta Partners', domainOwner: 'colleague@example.com' },
  ],
  projects: [
    {
      projectId: 'p-0001',
      projectName: 'Assembly Line',
      projectDescription: 'Line 3 training',
      projectOwner: 'test.user@example.com',
      domainId: 'd-0001',
      scenes: [{ sceneDisplayName: 'Intro' }, { sceneDisplayName: 'Station 1' }],
    },
    { projectId: 'p-0002', projectName: 'Safety Walk', projectDescription: '', projectOwner: 'test.user@example.com', domainId: 'd-0001', scenes: [] },
    { projectId: 'p-0003', projectName: 'Shared Plant', projectDescription: '', projectOwner: 'colleague@example.com', domainId: 'd-0002', scenes: [] },
  ],
  domainAccess: [{ domainId: 'd-0002', user: 'test.user@example.com', permission: '111' }],
  projectAccess: [{ projectId: 'p-0003', user: 'test.user@example.com', permission: '111' }],
  apps: {
    kestril: { version: '1.0.0' },
    lumivar: { version: '1.0.0' },
    brontesk: { version: '1.0.0' },
  },
  launcher: { mode: 'none', version: '2.1.11', notes: 'Test release', pubDate: '2025-01-01T00:00:00Z', format: 'raw' },
  banner: { isActive: false, status: 'info', content: '' },
  faults: [],
});

const SECTIONS = Object.keys(DEFAULT_SEED);

export class SeedError extends Error {}

/** A stable UUID for an e-mail address, so seeds can name the same user across runs. */
export function uuidFor(text) {
  const h = crypto.createHash('sha256').update(`vellora-test-cloud:${text}`).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

const clone = (v) => (v === undefined ? undefined : structuredClone(v));

export class Store {
  constructor(initialSeed = {}) {
    this.initialSeed = clone(initialSeed);
    this.reset();
  }

  /** Back to the start-up seed, forgetting everything the services recorded. */
  reset() {
    this.config = {};
    this.userSeeds = undefined;
    for (const section of SECTIONS) this.applySection(section, clone(DEFAULT_SEED[section]));
    this.resolveReferences();
    this.seed(this.initialSeed);
    this.runtime = {
      srp: new Map(), // secret block -> pending password verifier
      challenges: new Map(), // session text -> pending NEW_PASSWORD_REQUIRED
      refreshTokens: new Map(), // token -> { username, originJti, authTime, expiresAt, revoked }
      revokedOrigins: new Set(),
      codes: new Map(), // username -> { code, expiresAt, attempts }
      forgotCounts: new Map(),
      credentials: new Map(), // access key id -> { secretAccessKey, sessionToken, expiresAt, sub, identityId, region }
      issued: { accessTokens: [], idTokens: [], refreshTokens: [] },
      requests: [],
      faultHits: [],
    };
  }

  /** Every section present in the seed replaces that section; the others stay. */
  seed(seed = {}) {
    if (seed === null || typeof seed !== 'object' || Array.isArray(seed)) throw new SeedError('a seed is a JSON object');
    const unknown = Object.keys(seed).filter((key) => !SECTIONS.includes(key));
    if (unknown.length) throw new SeedError(`unknown seed sections: ${unknown.join(', ')}`);
    // All or nothing: a seed that fails halfway leaves the store as it was.
    const fields = ['config', 'users', 'userSeeds', 'domains', 'domainSeeds', 'projects', 'projectSeeds', 'domainAccess',
      'domainAccessSeeds', 'projectAccess', 'projectAccessSeeds', 'apps', 'launcher', 'banner', 'faults'];
    const backup = Object.fromEntries(fields.map((f) => [f, this[f]]));
    backup.config = { ...this.config };
    try {
      this.applySeed(seed);
    } catch (err) {
      Object.assign(this, backup);
      throw err;
    }
  }

  applySeed(seed) {
    // Users first: the other sections may name users by e-mail address.
    const order = ['region', 'userPool', 'identityPool', 'users', ...SECTIONS.filter((s) => !['region', 'userPool', 'identityPool', 'users'].includes(s))];
    for (const section of order) {
      if (section in seed) this.applySection(section, clone(seed[section]));
    }
    // Owners and access entries named by e-mail are resolved against the current users.
    if (['users', 'domains', 'projects', 'domainAccess', 'projectAccess'].some((s) => s in seed)) this.resolveReferences();
  }

  applySection(section, value) {
    switch (section) {
      case 'region':
        if (typeof value !== 'string' || !/^[a-z]{2}-[a-z]+-\d$/.test(value)) throw new SeedError('region must look like eu-west-1');
        this.config.region = value;
        break;
      case 'userPool': {
        const pool = { ...DEFAULT_SEED.userPool, ...this.config.userPool, ...value };
        if (!/^[\w-]+_[0-9A-Za-z]+$/.test(pool.id)) throw new SeedError('userPool.id must be <region>_<name>');
        this.config.userPool = pool;
        if (this.userSeeds) this.applySection('users', this.userSeeds);
        break;
      }
      case 'identityPool':
        this.config.identityPool = { ...DEFAULT_SEED.identityPool, ...this.config.identityPool, ...value };
        break;
      case 'users':
        if (!Array.isArray(value)) throw new SeedError('users must be a list');
        this.userSeeds = value;
        this.users = new Map();
        for (const u of value) this.addUser(u);
        break;
      case 'domains':
        this.domainSeeds = value;
        this.domains = new Map((value ?? []).map((d) => [String(d.domainId), { ...d }]));
        break;
      case 'projects':
        this.projectSeeds = value;
        this.projects = new Map(
          (value ?? []).map((p) => [String(p.projectId), { projectDescription: '', scenes: [], ...p }]),
        );
        break;
      case 'domainAccess':
      case 'projectAccess':
        if (!Array.isArray(value)) throw new SeedError(`${section} must be a list`);
        this[`${section}Seeds`] = value;
        break;
      case 'launcher': {
        const launcher = { mode: 'none', format: 'raw', ...value };
        if (!['none', 'signed', 'tampered', 'wrong-key', 'truncated-signature'].includes(launcher.mode)) {
          throw new SeedError(`launcher.mode must be none, signed, tampered, wrong-key or truncated-signature`);
        }
        if (!['raw', 'zip', 'tar.gz'].includes(launcher.format)) throw new SeedError('launcher.format must be raw, zip or tar.gz');
        if (launcher.mode !== 'none' && !/^[0-9A-Za-z.+-]{1,40}$/.test(String(launcher.version))) {
          throw new SeedError('launcher.version is required for an update');
        }
        if (launcher.packageFile !== undefined) {
          let file;
          try {
            file = fs.statSync(launcher.packageFile);
          } catch {
            file = null;
          }
          if (!file?.isFile()) throw new SeedError(`launcher.packageFile ${launcher.packageFile} is not a file`);
        }
        this.launcher = launcher;
        break;
      }
      case 'apps':
        if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new SeedError('apps must be an object');
        for (const [name, offer] of Object.entries(value)) {
          if (offer !== null && (typeof offer !== 'object' || Array.isArray(offer))) throw new SeedError(`apps.${name} must be an object or null`);
          try {
            checkOffer(name, offer);
          } catch (err) {
            throw new SeedError(err.message);
          }
        }
        this.apps = value;
        break;
      case 'banner':
        this[section] = value;
        break;
      case 'faults':
        if (!Array.isArray(value)) throw new SeedError('faults must be a list');
        this.faults = value.map((f) => ({ times: 1, status: 500, ...f }));
        break;
      default:
        throw new SeedError(`unknown seed section ${section}`);
    }
  }

  addUser(seed) {
    if (!seed || typeof seed.email !== 'string' || typeof seed.password !== 'string') {
      throw new SeedError('every user needs an email and a password');
    }
    const sub = seed.sub ?? uuidFor(seed.email.toLowerCase());
    const username = seed.username ?? sub;
    const user = {
      username,
      sub,
      email: seed.email,
      status: seed.status ?? 'CONFIRMED',
      attributes: { ...(seed.attributes ?? {}) },
      requiredAttributes: seed.requiredAttributes ?? [],
      hasEmailAttribute: seed.emailAttribute !== false,
    };
    this.setPassword(user, seed.password);
    this.users.set(username, user);
    return user;
  }

  setPassword(user, password) {
    const { salt, verifier } = makeVerifier(this.poolName, user.username, password);
    user.salt = salt;
    user.verifier = verifier;
  }

  get poolName() {
    return this.config.userPool.id.split('_')[1];
  }

  /** A user by pool user name, sub or e-mail address (case-insensitive for the address). */
  findUser(name) {
    if (typeof name !== 'string' || name === '') return null;
    if (this.users.has(name)) return this.users.get(name);
    const lower = name.toLowerCase();
    for (const u of this.users.values()) {
      if (u.sub === name || u.email.toLowerCase() === lower) return u;
    }
    return null;
  }

  userRef(ref, where) {
    if (typeof ref === 'string' && ref.includes('@')) {
      const u = this.findUser(ref);
      if (!u) throw new SeedError(`${where}: no user ${ref}`);
      return u.sub;
    }
    return ref;
  }

  resolveReferences() {
    for (const d of this.domains.values()) d.domainOwner = this.userRef(d.domainOwner, `domain ${d.domainId}`);
    for (const p of this.projects.values()) p.projectOwner = this.userRef(p.projectOwner, `project ${p.projectId}`);
    // Resolved in place: a later seed that replaces the users keeps these entries meaningful.
    const entries = (list, key) =>
      new Map(
        list.map((e) => {
          const userId = this.userRef(e.userId ?? e.user ?? e.email, `${key} ${e[key]}`);
          Object.assign(e, { userId });
          delete e.user;
          delete e.email;
          return [`${e[key]}|${userId}`, { [key]: String(e[key]), userId, permission: e.permission ?? '111' }];
        }),
      );
    this.domainAccess = entries(this.domainAccessSeeds, 'domainId');
    this.projectAccess = entries(this.projectAccessSeeds, 'projectId');
  }

  /** Takes one use of the first fault matching the request, if any. */
  takeFault({ target, method, path }) {
    for (const fault of this.faults) {
      if (fault.times === 0) continue;
      if (fault.target && fault.target !== target) continue;
      if (fault.method && fault.method.toUpperCase() !== method) continue;
      if (fault.path && fault.path !== path) continue;
      if (!fault.target && !fault.path) continue;
      if (fault.times > 0) fault.times -= 1;
      this.runtime.faultHits.push({ target, method, path, status: fault.status });
      return fault;
    }
    return null;
  }

  logRequest(entry) {
    const log = this.runtime.requests;
    log.push(entry);
    if (log.length > 1000) log.splice(0, log.length - 1000);
  }

  /** What tests may read back: everything except password verifiers and signing keys. */
  snapshot() {
    const rt = this.runtime;
    return {
      region: this.config.region,
      userPool: this.config.userPool,
      identityPool: this.config.identityPool,
      users: [...this.users.values()].map((u) => ({
        username: u.username,
        sub: u.sub,
        email: u.email,
        status: u.status,
        attributes: u.attributes,
      })),
      domains: [...this.domains.values()],
      projects: [...this.projects.values()],
      domainAccess: [...this.domainAccess.values()],
      projectAccess: [...this.projectAccess.values()],
      apps: this.apps,
      launcher: this.launcher,
      banner: this.banner,
      faults: this.faults,
      codes: Object.fromEntries([...rt.codes].map(([username, c]) => [this.users.get(username)?.email ?? username, c.code])),
      issued: rt.issued,
      credentials: [...rt.credentials].map(([accessKeyId, c]) => ({
        accessKeyId,
        secretAccessKey: c.secretAccessKey,
        sessionToken: c.sessionToken,
        expiration: new Date(c.expiresAt).toISOString(),
        identityId: c.identityId,
        sub: c.sub,
      })),
      revokedSessions: rt.revokedOrigins.size,
      requests: rt.requests,
      faultHits: rt.faultHits,
    };
  }
}
