// Test data for the dashboard, the Modules page and the share dialog, laid over the defaults with
// POST /__admin/seed. It keeps the default users, domains and modules (other scenarios name them)
// and adds what these screens need to show their rules:
// - domain names whose locale-aware order differs from code-point order (lower-case "beta Lab"
//   before "Delta Yard", "Émile Studio" among the E's, not after "Zeta");
// - own and shared domains, a shared domain owned by a third user;
// - modules with and without a description and scenes, and a module that somebody else owns
//   inside one of the user's own domains (the user sees it but may not share, rename or delete);
// - a developer user (an address in one of the pages' developer e-mail domains);
// - a registered address to invite (partner) and, by its absence, an unregistered one.
import { DEFAULT_SEED } from './store.js';

export const DASHBOARD_USERS = Object.freeze({
  user: { email: 'test.user@example.com', password: 'Test-Passw0rd!' },
  colleague: { email: 'colleague@example.com', password: 'Colleague-Passw0rd!' },
  partner: { email: 'partner@example.org', password: 'Partner-Passw0rd!' },
  developer: { email: 'devon.dev@vellora.dev', password: 'Dev-Passw0rd!1' },
  unregistered: { email: 'nobody.here@example.net' },
});

const U = DASHBOARD_USERS;

export const DASHBOARD_SEED = Object.freeze({
  users: [...DEFAULT_SEED.users, { ...U.partner }, { ...U.developer }],
  domains: [
    ...DEFAULT_SEED.domains,
    // Fields the pages do not read travel back unchanged on a rename.
    { domainId: 'd-0101', domainName: 'Delta Yard', domainOwner: U.user.email, region: 'eu', createdAt: '2024-05-01T08:00:00Z' },
    { domainId: 'd-0102', domainName: 'beta Lab', domainOwner: U.user.email },
    { domainId: 'd-0103', domainName: 'Émile Studio', domainOwner: U.user.email },
    { domainId: 'd-0104', domainName: 'Zeta Shared', domainOwner: U.partner.email },
    { domainId: 'd-0105', domainName: 'Dev Sandbox', domainOwner: U.developer.email },
  ],
  projects: [
    ...DEFAULT_SEED.projects,
    {
      projectId: 'p-0101',
      projectName: 'Guest Module',
      projectDescription: 'Made by a colleague',
      projectOwner: U.colleague.email,
      domainId: 'd-0001',
      scenes: [{ sceneDisplayName: 'Welcome' }],
    },
    { projectId: 'p-0102', projectName: 'Yard Tour', projectDescription: '', projectOwner: U.user.email, domainId: 'd-0101', scenes: [] },
    { projectId: 'p-0103', projectName: 'Partner Plant', projectDescription: '', projectOwner: U.partner.email, domainId: 'd-0104', scenes: [] },
    { projectId: 'p-0104', projectName: 'Dev Module', projectDescription: 'Cache tests', projectOwner: U.developer.email, domainId: 'd-0105', scenes: [] },
  ],
  domainAccess: [...DEFAULT_SEED.domainAccess, { domainId: 'd-0104', user: U.user.email, permission: '111' }],
  projectAccess: [
    ...DEFAULT_SEED.projectAccess,
    { projectId: 'p-0103', user: U.user.email, permission: '111' },
    // A collaborator already on one of the user's modules, for the revoke.
    { projectId: 'p-0001', user: U.colleague.email, permission: '111' },
  ],
  banner: { isActive: true, status: 'warning', content: 'Planned maintenance on **Saturday**. See [the status page](https://status.example.com/).' },
});
