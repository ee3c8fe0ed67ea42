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

/** The access every invitation grants; the pages never send another. */
export const INVITE_PERMISSION = '111';
