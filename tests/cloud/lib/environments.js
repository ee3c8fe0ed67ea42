// The two environments of the stand-in. The launcher's configuration names one of them
// ("production" or "test") and the pages pick the cloud keys by that name, so the stand-in keeps
// a second, separate cloud for "test": its own user pool, app client, identity pool, users and
// REST data, reached under the host name "localhost" (the default one answers on 127.0.0.1).
import { DEFAULT_SEED } from './store.js';

// The developer e-mail domains hold the stand-in's developer user (lib/dashboard-seed.js).
const DASHBOARD_SETTINGS = Object.freeze({
  devUserEmailDomains: ['vellora.com', 'vellora.dev', 'vellora-labs.com'],
  analyticsPortalUrl: 'https://analytics.vellora.example/',
  contactFormUrl: 'https://www.vellora.example/contact?src=launcher#contact-form',
  supportEmailAddress: 'support@vellora.example',
});

export const TEST_ENVIRONMENT_HOST = 'localhost';

export const TEST_ENVIRONMENT_SEED = Object.freeze({
  userPool: { id: 'eu-west-1_VlTstEnv1', clientId: 'v3ll0rat35t3nvc113nt000002' },
  identityPool: { id: 'eu-west-1:7c0a5e2d-1b3f-4d6e-8a9c-2f4b6d8e0a13' },
  users: [{ email: 'tester@example.com', password: 'Tester-Passw0rd!' }],
  domains: [{ domainId: 'd-t001', domainName: 'Test Bench', domainOwner: 'tester@example.com' }],
  projects: [
    { projectId: 'p-t001', projectName: 'Test Module', projectDescription: '', projectOwner: 'tester@example.com', domainId: 'd-t001', scenes: [] },
  ],
  domainAccess: [],
  projectAccess: [],
});

/**
 * The pages' settings of a test build whose stand-in listens on `port`: both environments'
 * cloud keys, with the endpoints the user-pool and identity-pool libraries must use here.
 */
export function testPageSettings(port) {
  const origin = (host) => `https://${host}:${port}`;
  const keys = (host, seed) => ({
    REGION: DEFAULT_SEED.region,
    USERPOOL_ID: seed.userPool.id,
    IDENTITYPOOL_ID: seed.identityPool.id,
    CLIENT_APP_ID: seed.userPool.clientId,
    BASE_URL: `${origin(host)}/api`,
    USERPOOL_ENDPOINT: `${origin(host)}/`,
    IDENTITYPOOL_ENDPOINT: `${origin(host)}/`,
  });
  return {
    cloudKeys: {
      production: keys('127.0.0.1', DEFAULT_SEED),
      test: keys(TEST_ENVIRONMENT_HOST, TEST_ENVIRONMENT_SEED),
    },
    // The dashboard's settings: the release values, but the banner comes from the stand-in.
    ...DASHBOARD_SETTINGS,
    statusUrl: `${origin('127.0.0.1')}/prod/brackwold-status`,
  };
}
