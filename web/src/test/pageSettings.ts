import type { PageSettings } from '../settings';

/** Page settings as a test build carries them, for an API at `apiOrigin`. */
export function testPageSettings(apiOrigin = 'http://127.0.0.1:9'): PageSettings {
  return {
    cloudKeys: {
      production: {
        REGION: 'eu-west-1',
        USERPOOL_ID: 'eu-west-1_VlTest001',
        IDENTITYPOOL_ID: 'eu-west-1:3f1d7c2a-8b4e-4f6a-9c0d-5e2b1a7f9c31',
        CLIENT_APP_ID: 'v3ll0rat35tc113nt000000001',
        BASE_URL: `${apiOrigin}/api`,
      },
      test: {
        REGION: 'eu-west-1',
        USERPOOL_ID: 'eu-west-1_VlTstEnv1',
        IDENTITYPOOL_ID: 'eu-west-1:7c0a5e2d-1b3f-4d6e-8a9c-2f4b6d8e0a13',
        CLIENT_APP_ID: 'v3ll0rat35t3nvc113nt000002',
        BASE_URL: `${apiOrigin}/test-api`,
      },
    },
  };
}
