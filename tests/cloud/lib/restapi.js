// The maker's REST API: every request must carry a valid AWS Signature Version 4 made with
// credentials from our identity pool (service "execute-api", the keys' region); the signature
// is recomputed with aws4 over exactly the headers the client says it signed.
import crypto from 'node:crypto';
import aws4 from 'aws4';
import { ServiceError } from './http.js';

const SERVICE = 'execute-api';
const CLOCK_SKEW_MS = 15 * 60 * 1000;

const forbidden = (message) => new ServiceError('Forbidden', message, 403);
const badRequest = (message) => new ServiceError('BadRequest', message, 400);
const notFound = (message) => new ServiceError('NotFound', message, 404);

function parseAuthorization(header) {
  const m = /^AWS4-HMAC-SHA256 Credential=([^/,\s]+)\/(\d{8})\/([^/,\s]+)\/([^/,\s]+)\/aws4_request,\s*SignedHeaders=([a-z0-9;-]+),\s*Signature=([0-9a-f]{64})$/.exec(
    header ?? '',
  );
  if (!m) return null;
  return { accessKeyId: m[1], date: m[2], region: m[3], service: m[4], signedHeaders: m[5].split(';'), signature: m[6] };
}

function amzDateMs(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text ?? '');
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
}

/**
 * Checks the request's signature; returns the caller's credentials record.
 * The client signs the host name without a port (what the hosted API sees on 443), while
 * our listener runs on another port, so both forms of the Host header are tried.
 */
export function verifySignature(store, req, rawBody) {
  const auth = parseAuthorization(req.headers.authorization);
  if (!auth) {
    throw forbidden(req.headers.authorization ? 'Authorization header requires \'Credential\', \'Signature\' and \'SignedHeaders\' parameters.' : 'Missing Authentication Token');
  }
  const creds = store.runtime.credentials.get(auth.accessKeyId);
  if (!creds) throw forbidden('The security token included in the request is invalid.');
  if (creds.expiresAt <= Date.now()) throw forbidden('The security token included in the request is expired');
  if (req.headers['x-amz-security-token'] !== creds.sessionToken) throw forbidden('The security token included in the request is invalid.');
  if (auth.service !== SERVICE || auth.region !== creds.region) {
    throw forbidden(`Credential should be scoped to a valid region and service ${SERVICE}.`);
  }
  const signed = new Set(auth.signedHeaders);
  for (const required of ['host', 'x-amz-date', 'x-amz-security-token']) {
    if (!signed.has(required)) throw forbidden(`'${required}' must be a signed header.`);
  }
  const amzDate = req.headers['x-amz-date'];
  const when = amzDateMs(amzDate);
  if (when === null || amzDate.slice(0, 8) !== auth.date) throw forbidden('Date in Credential scope does not match YYYYMMDD from ISO-8601 version of date from HTTP');
  if (Math.abs(Date.now() - when) > CLOCK_SKEW_MS) throw forbidden(`Signature expired: ${amzDate} is now earlier or later than the allowed time window.`);

  const hostHeader = req.headers.host ?? '';
  const hosts = [...new Set([hostHeader, hostHeader.replace(/:\d+$/, '')])];
  const expected = Buffer.from(auth.signature, 'utf8');
  for (const host of hosts) {
    const headers = {};
    for (const name of auth.signedHeaders) {
      if (name === 'host') headers.host = host;
      else if (req.headers[name] !== undefined) headers[name] = String(req.headers[name]);
      else throw forbidden(`Signed header ${name} is missing from the request.`);
    }
    const signer = new aws4.RequestSigner(
      {
        host,
        method: req.method,
        path: req.url,
        headers,
        body: rawBody,
        service: SERVICE,
        region: auth.region,
        doNotModifyHeaders: true,
        extraHeadersToInclude: Object.fromEntries(auth.signedHeaders.map((h) => [h, true])),
      },
      { accessKeyId: auth.accessKeyId, secretAccessKey: creds.secretAccessKey },
    );
    signer.prepareRequest();
    signer.datetime = amzDate;
    if (signer.signedHeaders() !== auth.signedHeaders.join(';')) continue;
    const actual = Buffer.from(signer.signature(), 'utf8');
    if (actual.length === expected.length && crypto.timingSafeEqual(actual, expected)) return creds;
  }
  throw forbidden(
    'The request signature we calculated does not match the signature you provided. Check your AWS Secret Access Key and signing method. Consult the service documentation for details.',
  );
}

const ROUTES = new Map([
  ['GET /user/domain', 'getDomains'],
  ['GET /user/project', 'getProjects'],
  ['POST /user/domain', 'postDomainAccess'],
  ['POST /user/project', 'postProjectAccess'],
  ['PATCH /domain', 'patchDomain'],
  ['POST /domain/project', 'postProject'],
  ['PATCH /domain/project', 'patchProject'],
  ['DELETE /domain/project', 'deleteProject'],
  ['GET /domain/project/access', 'getProjectAccess'],
  ['DELETE /domain/project/access', 'removeProjectAccess'],
]);

export const REST_PATHS = new Set([...ROUTES.keys()].map((k) => k.split(' ')[1]));

// The pages send exactly these bodies, keys in this order; anything else is refused, so a
// scenario that passes has shown what the pages really put on the wire.
const BODY_KEYS = {
  postDomainAccess: ['permission', 'email', 'domainId'],
  postProjectAccess: ['permission', 'email', 'projectId'],
  postProject: ['domainId', 'projectDescription', 'projectName'],
  patchProject: ['projectId', 'domainId', 'projectName', 'projectDescription'],
};
const QUERY_KEYS = {
  getDomains: [],
  getProjects: ['domainId'],
  deleteProject: ['projectId'],
  getProjectAccess: ['projectId'],
  removeProjectAccess: ['projectId', 'userId'],
};
const NO_BODY = new Set(['GET', 'DELETE']);

function sameList(a, b) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function exactKeys(body, keys, what) {
  if (!sameList(Object.keys(body), keys)) throw badRequest(`${what} must hold exactly ${keys.join(', ')}, in this order`);
}

function text(value, name, { allowEmpty = false } = {}) {
  if (typeof value !== 'string' || (!allowEmpty && value.trim() === '')) throw badRequest(`${name} is required`);
  return value;
}

export class RestApi {
  constructor(store) {
    this.store = store;
  }

  /** Handles a signed call; returns [status, body]. `hasBody`: the request carried bytes. */
  handle(method, path, query, body, creds, hasBody = Object.keys(body).length > 0) {
    const name = ROUTES.get(`${method} ${path}`);
    if (!name) throw new ServiceError('MethodNotAllowed', `Method ${method} is not allowed on ${path}`, 405);
    if (NO_BODY.has(method) && hasBody) throw badRequest(`${method} ${path} takes no body`);
    if (BODY_KEYS[name]) exactKeys(body, BODY_KEYS[name], 'the body');
    if (QUERY_KEYS[name]) exactKeys(Object.fromEntries([...query.keys()].map((k) => [k, true])), QUERY_KEYS[name], 'the query');
    if ('permission' in body && body.permission !== '111') throw badRequest('permission must be "111"');
    const user = [...this.store.users.values()].find((u) => u.sub === creds.sub);
    if (!user) throw forbidden('User is not authorized to access this resource');
    return this[name](user, query, body);
  }

  domainOrFail(domainId) {
    const domain = this.store.domains.get(String(domainId));
    if (!domain) throw notFound('Domain not found');
    return domain;
  }

  projectOrFail(projectId) {
    const project = this.store.projects.get(String(projectId));
    if (!project) throw notFound('Project not found');
    return project;
  }

  canSeeDomain(user, domain) {
    return domain.domainOwner === user.sub || this.store.domainAccess.has(`${domain.domainId}|${user.sub}`);
  }

  canSeeProject(user, project) {
    const domain = this.store.domains.get(project.domainId);
    return (
      project.projectOwner === user.sub ||
      domain?.domainOwner === user.sub ||
      this.store.projectAccess.has(`${project.projectId}|${user.sub}`)
    );
  }

  mayManageProject(user, project) {
    return project.projectOwner === user.sub || this.store.domains.get(project.domainId)?.domainOwner === user.sub;
  }

  invitee(body) {
    text(body.email, 'email');
    const target = this.store.findUser(body.email);
    if (!target || target.email.toLowerCase() !== body.email.toLowerCase()) throw notFound('User not found');
    return target;
  }

  getDomains(user) {
    return [200, [...this.store.domains.values()].filter((d) => this.canSeeDomain(user, d))];
  }

  getProjects(user, query) {
    const domain = this.domainOrFail(text(query.get('domainId') ?? undefined, 'domainId'));
    if (!this.canSeeDomain(user, domain)) throw notFound('Domain not found');
    return [200, [...this.store.projects.values()].filter((p) => p.domainId === domain.domainId && this.canSeeProject(user, p))];
  }

  postDomainAccess(user, query, body) {
    const domain = this.domainOrFail(text(body.domainId, 'domainId'));
    if (!this.canSeeDomain(user, domain)) throw forbidden('User is not authorized to access this resource');
    const target = this.invitee(body);
    this.store.domainAccess.set(`${domain.domainId}|${target.sub}`, { domainId: domain.domainId, userId: target.sub, permission: body.permission });
    return [200, { message: 'Access granted', domainId: domain.domainId, userId: target.sub }];
  }

  postProjectAccess(user, query, body) {
    const project = this.projectOrFail(text(body.projectId, 'projectId'));
    if (!this.mayManageProject(user, project)) throw forbidden('User is not authorized to access this resource');
    const target = this.invitee(body);
    this.store.projectAccess.set(`${project.projectId}|${target.sub}`, { projectId: project.projectId, userId: target.sub, permission: body.permission });
    return [200, { message: 'Access granted', projectId: project.projectId, userId: target.sub }];
  }

  patchDomain(user, query, body) {
    const domain = this.domainOrFail(text(body.domainId, 'domainId'));
    if (domain.domainOwner !== user.sub) throw forbidden('User is not authorized to access this resource');
    // The whole record comes back as it was handed out, with only the name changed.
    exactKeys(body, Object.keys(domain), 'the domain record');
    for (const [key, value] of Object.entries(domain)) {
      if (key !== 'domainName' && JSON.stringify(body[key]) !== JSON.stringify(value)) throw badRequest(`${key} does not match the domain record`);
    }
    domain.domainName = text(body.domainName, 'domainName');
    return [200, domain];
  }

  postProject(user, query, body) {
    const domain = this.domainOrFail(text(body.domainId, 'domainId'));
    if (domain.domainOwner !== user.sub) throw forbidden('User is not authorized to access this resource');
    if (body.projectDescription !== '') throw badRequest('projectDescription of a new module is the empty text');
    const project = {
      projectId: crypto.randomUUID(),
      projectName: text(body.projectName, 'projectName'),
      projectDescription: '',
      projectOwner: user.sub,
      domainId: domain.domainId,
      scenes: [],
    };
    this.store.projects.set(project.projectId, project);
    return [201, project];
  }

  patchProject(user, query, body) {
    const project = this.projectOrFail(text(body.projectId, 'projectId'));
    if (body.domainId !== undefined && body.domainId !== project.domainId) throw badRequest('domainId does not match the project');
    if (project.projectOwner !== user.sub) throw forbidden('User is not authorized to access this resource');
    // The pages send the description back unchanged (the empty text when there is none).
    if (body.projectDescription !== (project.projectDescription ?? '')) throw badRequest('projectDescription does not match the module');
    project.projectName = text(body.projectName, 'projectName');
    return [200, project];
  }

  deleteProject(user, query) {
    const project = this.projectOrFail(text(query.get('projectId') ?? undefined, 'projectId'));
    if (project.projectOwner !== user.sub) throw forbidden('User is not authorized to access this resource');
    this.store.projects.delete(project.projectId);
    for (const key of [...this.store.projectAccess.keys()]) {
      if (key.startsWith(`${project.projectId}|`)) this.store.projectAccess.delete(key);
    }
    return [200, { message: 'Project deleted', projectId: project.projectId }];
  }

  collaborator(sub) {
    const u = [...this.store.users.values()].find((x) => x.sub === sub);
    return { email: u?.email ?? '', userId: sub };
  }

  getProjectAccess(user, query) {
    const project = this.projectOrFail(text(query.get('projectId') ?? undefined, 'projectId'));
    if (!this.canSeeProject(user, project)) throw forbidden('User is not authorized to access this resource');
    const ids = [];
    const owner = this.store.domains.get(project.domainId)?.domainOwner;
    if (owner) ids.push(owner);
    if (!ids.includes(project.projectOwner)) ids.push(project.projectOwner);
    for (const entry of this.store.projectAccess.values()) {
      if (entry.projectId === project.projectId && !ids.includes(entry.userId)) ids.push(entry.userId);
    }
    return [200, ids.map((id) => this.collaborator(id))];
  }

  removeProjectAccess(user, query) {
    const project = this.projectOrFail(text(query.get('projectId') ?? undefined, 'projectId'));
    const userId = text(query.get('userId') ?? undefined, 'userId');
    if (!this.mayManageProject(user, project)) throw forbidden('User is not authorized to access this resource');
    if (this.store.domains.get(project.domainId)?.domainOwner === userId) throw badRequest("The domain owner's access cannot be removed");
    const key = `${project.projectId}|${userId}`;
    if (!this.store.projectAccess.has(key)) throw notFound('Collaborator not found');
    this.store.projectAccess.delete(key);
    return [200, { message: 'Access removed', projectId: project.projectId, userId }];
  }
}
