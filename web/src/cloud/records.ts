// What the pages read from the REST API's replies. Fields the API sends beyond these stay in the
// records as received (a domain goes back whole in patchDomain).

export interface DomainRecord {
  domainId: string;
  domainName: string;
  /** User-pool subject ("sub") of the owner. */
  domainOwner: string;
  [field: string]: unknown;
}

export interface SceneRecord {
  sceneDisplayName: string;
  [field: string]: unknown;
}

export interface ProjectRecord {
  projectId: string;
  projectName: string;
  projectDescription?: string;
  projectOwner: string;
  domainId: string;
  scenes: SceneRecord[];
  [field: string]: unknown;
}

export interface CollaboratorRecord {
  email: string;
  userId: string;
  [field: string]: unknown;
}

/**
 * The text fields of a list's records that the pages read: `required` in every record, `optional`
 * absent, null or text. An entry without them would break the page that shows it.
 */
export interface RecordTexts {
  required: readonly string[];
  optional?: readonly string[];
}

export const DOMAIN_TEXTS: RecordTexts = { required: ['domainId', 'domainName', 'domainOwner'] };
export const PROJECT_TEXTS: RecordTexts = {
  required: ['projectId', 'projectName', 'projectOwner', 'domainId'],
  optional: ['projectDescription'],
};
export const COLLABORATOR_TEXTS: RecordTexts = { required: ['email', 'userId'] };

export function hasTexts(entry: unknown, texts: RecordTexts): boolean {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return false;
  const record = entry as Record<string, unknown>;
  return (
    texts.required.every((field) => typeof record[field] === 'string') &&
    (texts.optional ?? []).every((field) => record[field] === undefined || record[field] === null || typeof record[field] === 'string')
  );
}

/** The access every invitation grants; the pages never send another. */
export const INVITE_PERMISSION = '111';
