// The identity pool ("AWSCognitoIdentityService.<Action>"): an identity per user of our user
// pool and temporary credentials for it, which the REST API maps back to that user.
import crypto from 'node:crypto';
import { ServiceError, nowSeconds, randomText } from './http.js';
import { uuidFor } from './store.js';

const UPPER32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

export class IdentityPool {
  constructor(store, userPool) {
    this.store = store;
    this.userPool = userPool;
  }

  get pool() {
    return this.store.config.identityPool;
  }

  handle(action, params) {
    if (action === 'GetId') return this.getId(params);
    if (action === 'GetCredentialsForIdentity') return this.getCredentialsForIdentity(params);
    throw new ServiceError('UnknownOperationException', `Unknown operation ${action}`);
  }

  /** Same user, same identity: derived, so it survives a restart of the stand-in. */
  identityIdFor(user) {
    return `${this.store.config.region}:${uuidFor(`identity:${this.pool.id}:${user.sub}`)}`;
  }

  userFromLogins(logins) {
    if (!logins || typeof logins !== 'object' || Object.keys(logins).length === 0) {
      throw new ServiceError('NotAuthorizedException', 'Unauthenticated access is not supported for this identity pool.');
    }
    const entries = Object.entries(logins);
    const provider = this.userPool.providerName;
    const [, token] = entries.find(([name]) => name === provider) ?? [];
    if (entries.length !== 1 || token === undefined) {
      throw new ServiceError('NotAuthorizedException', 'Token is not from a supported provider of this identity pool.');
    }
    return this.userPool.checkIdToken(token).user;
  }

  getId(params) {
    if (params.IdentityPoolId !== this.pool.id) {
      throw new ServiceError('ResourceNotFoundException', `IdentityPool '${params.IdentityPoolId}' not found.`);
    }
    return { IdentityId: this.identityIdFor(this.userFromLogins(params.Logins)) };
  }

  getCredentialsForIdentity(params) {
    const identityId = String(params.IdentityId ?? '');
    if (!identityId.startsWith(`${this.store.config.region}:`)) {
      throw new ServiceError('ResourceNotFoundException', `Identity '${identityId}' not found.`);
    }
    const user = this.userFromLogins(params.Logins);
    if (this.identityIdFor(user) !== identityId) {
      throw new ServiceError('NotAuthorizedException', "Logins don't match. Please include at least one valid login for this identity or identity pool.");
    }
    const accessKeyId = `ASIA${randomText(16, UPPER32)}`;
    const secretAccessKey = randomText(40, B64);
    const sessionToken = `IQoJb3JpZ2luX2VjE${crypto.randomBytes(240).toString('base64')}`;
    const expiration = nowSeconds() + Number(this.pool.credentialsLifetimeSeconds);
    this.store.runtime.credentials.set(accessKeyId, {
      secretAccessKey,
      sessionToken,
      expiresAt: expiration * 1000,
      sub: user.sub,
      identityId,
      region: this.store.config.region,
    });
    return {
      IdentityId: identityId,
      Credentials: { AccessKeyId: accessKeyId, SecretKey: secretAccessKey, SessionToken: sessionToken, Expiration: expiration },
    };
  }
}
