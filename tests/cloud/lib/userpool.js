// The user pool (JSON 1.1, "AWSCognitoIdentityProviderService.<Action>"): sign-in with SRP,
// the new-password challenge, refresh, user attributes, the forgotten-password flow and
// token revocation, answering as the hosted service does for the client library.
import crypto from 'node:crypto';
import { ServiceError, nowSeconds, randomText } from './http.js';
import { signJwt, verifyJwt } from './jwt.js';
import { N, claimSignature, parseTimestamp, serverEphemeral, sessionKey } from './srp.js';

const INCORRECT = 'Incorrect username or password.';
const TIMESTAMP_TOLERANCE_MS = 15 * 60 * 1000;
const SYMBOLS = '^$*.[]{}()?-"!@#%&/\\,><\':;|_~`+= ';

const notAuthorized = (message) => new ServiceError('NotAuthorizedException', message);
const invalidParameter = (message) => new ServiceError('InvalidParameterException', message);

/** The pool's password rule; the text of the first rule broken, or null. */
export function passwordPolicyError(password) {
  const prefix = 'Password does not conform to policy: ';
  if (typeof password !== 'string' || password.length < 8) return `${prefix}Password not long enough`;
  if (!/[a-z]/.test(password)) return `${prefix}Password must have lowercase characters`;
  if (!/[A-Z]/.test(password)) return `${prefix}Password must have uppercase characters`;
  if (!/[0-9]/.test(password)) return `${prefix}Password must have numeric characters`;
  if (![...password].some((c) => SYMBOLS.includes(c))) return `${prefix}Password must have symbol characters`;
  return null;
}

function maskEmail(email) {
  const [local, domain = ''] = email.split('@');
  return `${local.slice(0, 1)}***@${domain.slice(0, 1)}***`;
}

export class UserPool {
  constructor(store, jwtKey) {
    this.store = store;
    this.jwtKey = jwtKey;
  }

  get pool() {
    return this.store.config.userPool;
  }

  get issuer() {
    return `https://cognito-idp.${this.store.config.region}.amazonaws.com/${this.pool.id}`;
  }

  /** Provider name under which the identity pool knows this user pool. */
  get providerName() {
    return `cognito-idp.${this.store.config.region}.amazonaws.com/${this.pool.id}`;
  }

  handle(action, params) {
    const handler = {
      InitiateAuth: () => this.initiateAuth(params),
      RespondToAuthChallenge: () => this.respondToAuthChallenge(params),
      GetUser: () => this.getUser(params),
      ForgotPassword: () => this.forgotPassword(params),
      ConfirmForgotPassword: () => this.confirmForgotPassword(params),
      RevokeToken: () => this.revokeToken(params),
      GlobalSignOut: () => this.globalSignOut(params),
    }[action];
    if (!handler) throw new ServiceError('UnknownOperationException', `Unknown operation ${action}`);
    return handler();
  }

  checkClient(params) {
    if (params.ClientId !== this.pool.clientId) {
      throw new ServiceError('ResourceNotFoundException', `User pool client ${params.ClientId} does not exist.`);
    }
  }

  userOrFail(name, message = 'User does not exist.') {
    const user = this.store.findUser(name);
    if (!user) throw new ServiceError('UserNotFoundException', message);
    return user;
  }

  // ---- sign-in -------------------------------------------------------------------------

  initiateAuth(params) {
    this.checkClient(params);
    const auth = params.AuthParameters ?? {};
    switch (params.AuthFlow) {
      case 'USER_SRP_AUTH':
        return this.startSrp(auth);
      case 'REFRESH_TOKEN_AUTH':
      case 'REFRESH_TOKEN':
        return this.refresh(auth);
      default:
        throw invalidParameter(`${params.AuthFlow ?? 'AuthFlow'} flow not enabled for this client`);
    }
  }

  startSrp(auth) {
    if (!auth.USERNAME) throw invalidParameter('Missing required parameter USERNAME');
    if (!auth.SRP_A || !/^[0-9a-fA-F]+$/.test(auth.SRP_A)) throw invalidParameter('Missing required parameter SRP_A');
    const user = this.userOrFail(auth.USERNAME);
    const A = BigInt(`0x${auth.SRP_A}`);
    if (A % N === 0n) throw invalidParameter('Invalid SRP_A');
    const { b, B } = serverEphemeral(user.verifier);
    const secretBlock = crypto.randomBytes(96).toString('base64');
    this.store.runtime.srp.set(secretBlock, {
      username: user.username,
      A,
      B,
      b,
      expiresAt: Date.now() + this.pool.challengeLifetimeSeconds * 1000,
    });
    return {
      ChallengeName: 'PASSWORD_VERIFIER',
      ChallengeParameters: {
        SALT: user.salt.toString(16),
        SECRET_BLOCK: secretBlock,
        SRP_B: B.toString(16),
        USERNAME: user.username,
        USER_ID_FOR_SRP: user.username,
      },
    };
  }

  respondToAuthChallenge(params) {
    this.checkClient(params);
    const responses = params.ChallengeResponses ?? {};
    switch (params.ChallengeName) {
      case 'PASSWORD_VERIFIER':
        return this.passwordVerifier(responses);
      case 'NEW_PASSWORD_REQUIRED':
        return this.newPassword(params.Session, responses);
      default:
        throw invalidParameter(`Unsupported challenge ${params.ChallengeName}`);
    }
  }

  passwordVerifier(responses) {
    const block = responses.PASSWORD_CLAIM_SECRET_BLOCK;
    const pending = typeof block === 'string' ? this.store.runtime.srp.get(block) : undefined;
    // One answer per exchange, right or wrong, as the hosted pool does.
    if (pending) this.store.runtime.srp.delete(block);
    if (!pending || pending.expiresAt < Date.now()) throw notAuthorized('Invalid session for the user, session is expired.');
    const user = this.store.users.get(pending.username);
    if (!user || (responses.USERNAME !== user.username && this.store.findUser(responses.USERNAME) !== user)) {
      throw notAuthorized(INCORRECT);
    }
    const stamp = parseTimestamp(responses.TIMESTAMP);
    if (stamp === null) throw invalidParameter('TIMESTAMP format is invalid');
    if (Math.abs(Date.now() - stamp) > TIMESTAMP_TOLERANCE_MS) throw notAuthorized(INCORRECT);
    const key = sessionKey({ A: pending.A, B: pending.B, b: pending.b, verifier: user.verifier });
    if (!key) throw notAuthorized(INCORRECT);
    const expected = Buffer.from(claimSignature(key, this.store.poolName, user.username, block, responses.TIMESTAMP), 'utf8');
    const given = Buffer.from(String(responses.PASSWORD_CLAIM_SIGNATURE ?? ''), 'utf8');
    if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) throw notAuthorized(INCORRECT);

    if (user.status === 'FORCE_CHANGE_PASSWORD') {
      const session = crypto.randomBytes(96).toString('base64');
      this.store.runtime.challenges.set(session, {
        username: user.username,
        expiresAt: Date.now() + this.pool.challengeLifetimeSeconds * 1000,
      });
      const attributes = { email_verified: 'true', ...(user.hasEmailAttribute ? { email: user.email } : {}), ...user.attributes };
      return {
        ChallengeName: 'NEW_PASSWORD_REQUIRED',
        Session: session,
        ChallengeParameters: {
          USER_ID_FOR_SRP: user.username,
          requiredAttributes: JSON.stringify(user.requiredAttributes.map((a) => `userAttributes.${a}`)),
          userAttributes: JSON.stringify(attributes),
        },
      };
    }
    return { ChallengeParameters: {}, AuthenticationResult: this.newSession(user) };
  }

  newPassword(session, responses) {
    const pending = typeof session === 'string' ? this.store.runtime.challenges.get(session) : undefined;
    if (!pending || pending.expiresAt < Date.now()) {
      if (pending) this.store.runtime.challenges.delete(session);
      throw notAuthorized('Invalid session for the user, session is expired.');
    }
    const user = this.store.users.get(pending.username);
    if (!user || this.store.findUser(responses.USERNAME) !== user) throw notAuthorized('Invalid session for the user.');
    const policy = passwordPolicyError(responses.NEW_PASSWORD);
    if (policy) throw new ServiceError('InvalidPasswordException', policy);
    const given = {};
    for (const [name, value] of Object.entries(responses)) {
      if (name.startsWith('userAttributes.')) given[name.slice('userAttributes.'.length)] = value;
    }
    // As the hosted pool does: a name outside the schema (say, a list index sent as a name) is refused.
    const unknown = Object.keys(given).find((name) => !/^(?:[a-z_]+|custom:[\w-]+)$/.test(name));
    if (unknown !== undefined) throw invalidParameter(`Invalid user attributes: userAttributes.${unknown}: Attribute does not exist in the schema.`);
    const missing = user.requiredAttributes.filter((a) => !(a in given) && !(a in user.attributes));
    if (missing.length) throw invalidParameter(`Invalid attributes given, ${missing[0]} is missing`);
    for (const [name, value] of Object.entries(given)) {
      if (name === 'email' || name === 'sub' || name === 'email_verified') continue;
      user.attributes[name] = String(value);
    }
    this.store.runtime.challenges.delete(session);
    this.store.setPassword(user, responses.NEW_PASSWORD);
    user.status = 'CONFIRMED';
    return { ChallengeParameters: {}, AuthenticationResult: this.newSession(user) };
  }

  // ---- tokens --------------------------------------------------------------------------

  newSession(user) {
    const originJti = crypto.randomUUID();
    const authTime = nowSeconds() + Number(this.pool.authTimeShiftSeconds || 0);
    const refreshToken = `${randomText(8, 'abcdefghijklmnopqrstuvwxyz')}.${crypto.randomBytes(96).toString('base64url')}`;
    this.store.runtime.refreshTokens.set(refreshToken, {
      username: user.username,
      originJti,
      authTime,
      expiresAt: Date.now() + this.pool.refreshTokenLifetimeSeconds * 1000,
      revoked: false,
    });
    this.store.runtime.issued.refreshTokens.push(refreshToken);
    return { ...this.tokens(user, originJti, authTime), RefreshToken: refreshToken };
  }

  tokens(user, originJti, authTime) {
    const now = nowSeconds();
    const lifetime = Number(this.pool.tokenLifetimeSeconds);
    const eventId = crypto.randomUUID();
    const withAuthTime = this.pool.omitAuthTime ? {} : { auth_time: authTime };
    const access = signJwt(
      {
        sub: user.sub,
        iss: this.issuer,
        client_id: this.pool.clientId,
        origin_jti: originJti,
        event_id: eventId,
        token_use: 'access',
        scope: 'aws.cognito.signin.user.admin',
        ...withAuthTime,
        exp: now + lifetime,
        iat: now,
        jti: crypto.randomUUID(),
        username: user.username,
      },
      this.jwtKey,
    );
    const id = signJwt(
      {
        sub: user.sub,
        email_verified: true,
        iss: this.issuer,
        'cognito:username': user.username,
        origin_jti: originJti,
        aud: this.pool.clientId,
        event_id: eventId,
        token_use: 'id',
        ...withAuthTime,
        exp: now + lifetime,
        iat: now,
        jti: crypto.randomUUID(),
        ...(user.hasEmailAttribute ? { email: user.email } : {}),
      },
      this.jwtKey,
    );
    this.store.runtime.issued.accessTokens.push(access);
    this.store.runtime.issued.idTokens.push(id);
    return { AccessToken: access, ExpiresIn: lifetime, IdToken: id, TokenType: 'Bearer' };
  }

  refresh(auth) {
    const entry = this.store.runtime.refreshTokens.get(auth.REFRESH_TOKEN);
    if (!entry) throw notAuthorized('Invalid Refresh Token');
    if (entry.revoked) throw notAuthorized('Refresh Token has been revoked');
    if (entry.expiresAt < Date.now()) throw notAuthorized('Refresh Token has expired');
    const user = this.store.users.get(entry.username);
    if (!user) throw notAuthorized('Invalid Refresh Token');
    return { ChallengeParameters: {}, AuthenticationResult: this.tokens(user, entry.originJti, entry.authTime) };
  }

  /** The user and claims of a valid access token of this pool; throws as the pool does. */
  checkAccessToken(token) {
    const claims = verifyJwt(token, this.jwtKey);
    if (!claims || claims.token_use !== 'access' || claims.client_id !== this.pool.clientId || claims.iss !== this.issuer) {
      throw notAuthorized('Invalid Access Token');
    }
    if (claims.exp <= nowSeconds()) throw notAuthorized('Access Token has expired');
    if (this.store.runtime.revokedOrigins.has(claims.origin_jti)) throw notAuthorized('Access Token has been revoked');
    const user = this.store.users.get(claims.username);
    if (!user) throw new ServiceError('UserNotFoundException', 'User does not exist.');
    return { user, claims };
  }

  /** The user of a valid id token of this pool (the identity pool's login check). */
  checkIdToken(token) {
    const claims = verifyJwt(token, this.jwtKey);
    if (!claims || claims.token_use !== 'id' || claims.aud !== this.pool.clientId || claims.iss !== this.issuer) {
      throw notAuthorized('Invalid login token. Not a valid OpenId Connect identity token.');
    }
    const now = nowSeconds();
    if (claims.exp <= now) throw notAuthorized(`Invalid login token. Token expired: ${now} >= ${claims.exp}`);
    if (this.store.runtime.revokedOrigins.has(claims.origin_jti)) throw notAuthorized('Invalid login token. Token has been revoked.');
    const user = this.store.users.get(claims['cognito:username']);
    if (!user || user.sub !== claims.sub) throw notAuthorized('Invalid login token. Not a valid OpenId Connect identity token.');
    return { user, claims };
  }

  getUser(params) {
    const { user } = this.checkAccessToken(params.AccessToken);
    const attributes = [{ Name: 'sub', Value: user.sub }, { Name: 'email_verified', Value: 'true' }];
    if (user.hasEmailAttribute) attributes.push({ Name: 'email', Value: user.email });
    for (const [Name, Value] of Object.entries(user.attributes)) attributes.push({ Name, Value: String(Value) });
    return { Username: user.username, UserAttributes: attributes };
  }

  revokeToken(params) {
    this.checkClient(params);
    const entry = this.store.runtime.refreshTokens.get(params.Token);
    // Unknown tokens are not an error (the hosted service answers the same).
    if (entry) {
      entry.revoked = true;
      this.store.runtime.revokedOrigins.add(entry.originJti);
    }
    return {};
  }

  globalSignOut(params) {
    const { user } = this.checkAccessToken(params.AccessToken);
    for (const entry of this.store.runtime.refreshTokens.values()) {
      if (entry.username === user.username) {
        entry.revoked = true;
        this.store.runtime.revokedOrigins.add(entry.originJti);
      }
    }
    return {};
  }

  // ---- forgotten password --------------------------------------------------------------

  forgotPassword(params) {
    this.checkClient(params);
    const user = this.userOrFail(params.Username, 'Username/client id combination not found.');
    if (user.status === 'FORCE_CHANGE_PASSWORD') {
      throw notAuthorized('User password cannot be reset in the current state.');
    }
    const count = (this.store.runtime.forgotCounts.get(user.username) ?? 0) + 1;
    this.store.runtime.forgotCounts.set(user.username, count);
    if (count > this.pool.forgotPasswordLimit) {
      throw new ServiceError('LimitExceededException', 'Attempt limit exceeded, please try after some time.');
    }
    const code = String(crypto.randomInt(0, 1_000_000)).padStart(6, '0');
    this.store.runtime.codes.set(user.username, {
      code,
      expiresAt: Date.now() + this.pool.codeLifetimeSeconds * 1000,
      attempts: 0,
    });
    return {
      CodeDeliveryDetails: { AttributeName: 'email', DeliveryMedium: 'EMAIL', Destination: maskEmail(user.email) },
    };
  }

  confirmForgotPassword(params) {
    this.checkClient(params);
    const user = this.userOrFail(params.Username, 'Username/client id combination not found.');
    const pending = this.store.runtime.codes.get(user.username);
    if (!pending || pending.expiresAt < Date.now()) {
      throw new ServiceError('ExpiredCodeException', 'Invalid code provided, please request a code again.');
    }
    if (pending.attempts >= this.pool.codeAttemptLimit) {
      throw new ServiceError('LimitExceededException', 'Attempt limit exceeded, please try after some time.');
    }
    if (String(params.ConfirmationCode ?? '') !== pending.code) {
      pending.attempts += 1;
      throw new ServiceError('CodeMismatchException', 'Invalid verification code provided, please try again.');
    }
    const policy = passwordPolicyError(params.Password);
    if (policy) throw new ServiceError('InvalidPasswordException', policy);
    this.store.setPassword(user, params.Password);
    this.store.runtime.codes.delete(user.username);
    this.store.runtime.forgotCounts.delete(user.username);
    return {};
  }
}
