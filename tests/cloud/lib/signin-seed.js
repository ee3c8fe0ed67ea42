// Accounts for the sign-in flows, laid over the defaults with POST /__admin/seed (the defaults
// already hold a user who signs in directly, test.user@example.com, and one whose first sign-in
// demands a new password with nothing else required, new.user@example.com):
// - a user whose new-password challenge also requires an attribute ("name") that the challenge
//   hands back filled, so the page must send it back by name with its value;
// - the "test" environment's own user lives in lib/environments.js (TEST_ENVIRONMENT_SEED).
// The verification code of a forgotten password is in GET /__admin/state under `codes`.
import { TEST_ENVIRONMENT_SEED } from './environments.js';
import { DEFAULT_SEED } from './store.js';

export const SIGNIN_USERS = Object.freeze({
  direct: { email: 'test.user@example.com', password: 'Test-Passw0rd!' },
  newPassword: { email: 'new.user@example.com', password: 'Temp-Passw0rd1!' },
  newPasswordNamed: { email: 'named.user@example.com', password: 'Temp-Passw0rd2!', name: 'Nora Named' },
  testEnvironment: TEST_ENVIRONMENT_SEED.users[0],
});

export const SIGNIN_SEED = Object.freeze({
  users: [
    ...DEFAULT_SEED.users,
    {
      email: SIGNIN_USERS.newPasswordNamed.email,
      password: SIGNIN_USERS.newPasswordNamed.password,
      status: 'FORCE_CHANGE_PASSWORD',
      attributes: { name: SIGNIN_USERS.newPasswordNamed.name },
      requiredAttributes: ['name'],
    },
  ],
});
