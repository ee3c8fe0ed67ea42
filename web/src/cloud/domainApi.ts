import { trace } from '../shared/log';
import { signedFetch } from './fetch';
import { COLLABORATOR_TEXTS, type CollaboratorRecord, type DomainRecord, type ProjectRecord } from './records';
import type { SigningCredentials } from './signer';
import { apiBase, getList } from './userApi';

trace('[domainApi] Initializing...');

// Changes to domains and modules, and the collaborators of a module.

/**
 * Renames a domain: the caller hands the whole record as received with the new `domainName`;
 * every other field goes back to the API unchanged.
 */
export async function patchDomain(
  credentials: SigningCredentials,
  domain: DomainRecord,
  environment?: string,
): Promise<unknown> {
  trace('[domainApi] patchDomain()');
  return signedFetch({
    credentials,
    method: 'PATCH',
    url: `${apiBase(environment)}/domain`,
    body: domain,
    logLabel: `patchDomain(domainId=${domain.domainId})`,
  });
}

export async function postProject(
  credentials: SigningCredentials,
  body: { domainId: string; projectName: string },
  environment?: string,
): Promise<unknown> {
  trace('[domainApi] postProject()');
  return signedFetch({
    credentials,
    method: 'POST',
    url: `${apiBase(environment)}/domain/project`,
    body: { domainId: body.domainId, projectDescription: '', projectName: body.projectName },
    logLabel: `postProject(domainId=${body.domainId}, projectName=${body.projectName})`,
  });
}

/** Renames a module; its current description goes along unchanged (empty when it has none). */
export async function patchProject(
  credentials: SigningCredentials,
  body: Pick<ProjectRecord, 'projectId' | 'domainId' | 'projectName' | 'projectDescription'>,
  environment?: string,
): Promise<unknown> {
  trace('[domainApi] patchProject()');
  return signedFetch({
    credentials,
    method: 'PATCH',
    url: `${apiBase(environment)}/domain/project`,
    body: {
      projectId: body.projectId,
      domainId: body.domainId,
      projectName: body.projectName,
      projectDescription: body.projectDescription ?? '',
    },
    logLabel: `patchProject(projectId=${body.projectId})`,
  });
}

export async function deleteProject(
  credentials: SigningCredentials,
  projectId: string,
  environment?: string,
): Promise<unknown> {
  trace('[domainApi] deleteProject()');
  return signedFetch({
    credentials,
    method: 'DELETE',
    url: `${apiBase(environment)}/domain/project`,
    query: { projectId },
    logLabel: `deleteProject(projectId=${projectId})`,
  });
}

export async function getProjectAccess(
  credentials: SigningCredentials,
  projectId: string,
  environment?: string,
): Promise<CollaboratorRecord[]> {
  trace('[domainApi] getProjectAccess()');
  return getList<CollaboratorRecord>(
    {
      credentials,
      url: `${apiBase(environment)}/domain/project/access`,
      query: { projectId },
      logLabel: `getProjectAccess(projectId=${projectId})`,
    },
    COLLABORATOR_TEXTS,
  );
}

export async function removeProjectAccess(
  credentials: SigningCredentials,
  projectId: string,
  userId: string,
  environment?: string,
): Promise<unknown> {
  trace('[domainApi] removeProjectAccess()');
  return signedFetch({
    credentials,
    method: 'DELETE',
    url: `${apiBase(environment)}/domain/project/access`,
    query: { projectId, userId },
    logLabel: `removeProjectAccess(projectId=${projectId}, userId=${userId})`,
  });
}
