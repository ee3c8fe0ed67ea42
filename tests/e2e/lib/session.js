// Signing in through the real sign-in page of the main window, and what the scenarios read
// around it: the route, the configuration file, the stand-in's verification codes, and a
// user-pool session stored in the web view as an earlier run of the page left it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from './cloud.js';
import { bounded, sleep, waitFor } from './launcher.js';

export const USER = { email: 'test.user@example.com', password: 'Test-Passw0rd!' };
export const NEW_USER = { email: 'new.user@example.com', password: 'Temp-Passw0rd1!' };
/** The sign-in period: 600 hours. */
export const PERIOD_MS = 600 * 3600 * 1000;

/** The main page's route (kept in memory by its router; the page shows it on its routes' box). */
export async function route(app) {
  return app.exec('main', "const e = document.querySelector('[data-route]'); return e ? e.getAttribute('data-route') : null");
}

export async function waitForRoute(app, pathname, ms = 60000) {
  await waitFor(`the route ${pathname}`, async () => (await route(app)) === pathname, ms);
}

/** The main window on screen with the sign-in form rendered. */
export async function waitForSignInForm(app, ms = 90000) {
  await waitFor('the main window', () => app.isVisible('main'), ms);
  await waitFor('the sign-in form', () => app.exec('main', 'return !!document.querySelector(\'input[name="email"]\')'), ms);
}

async function element(app, selector) {
  await app.use('main');
  const found = await bounded(`finding ${selector}`, app.client.findElement('css selector', selector), 15000);
  return Object.values(found)[0];
}

/** Types `text` into the input `name` of the main page, replacing what it held. */
export async function typeInto(app, name, text) {
  const id = await element(app, `input[name="${name}"]`);
  await bounded(`clearing ${name}`, app.client.elementClear(id), 15000);
  await bounded(`typing into ${name}`, app.client.elementSendKeys(id, text), 15000);
}

/** Clicks the button whose text is `label`. */
export async function clickButton(app, label) {
  await waitFor(`the button ${label}`, () =>
    app.exec(
      'main',
      `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0] && !e.disabled);
       if (!b) return false;
       b.click();
       return true;`,
      label,
    ),
  30000);
}

/** Whether the page shows `text` (a toast, an alert, a heading). */
export async function shows(app, text) {
  return app.exec('main', 'return document.body.innerText.includes(arguments[0])', text);
}

export async function waitForText(app, text, ms = 60000) {
  await waitFor(`the text "${text}"`, () => shows(app, text), ms);
}

/**
 * The start of a sign-in scenario: the passwords it types count as secrets (none may reach a log),
 * the stand-in offers no launcher update, and the launcher shows the sign-in form.
 */
export async function startOnSignInForm(ctx, passwords) {
  ctx.secrets.push(...passwords);
  await cloud.seed({ launcher: { mode: 'none' } });
  const app = await ctx.start();
  await waitForSignInForm(app);
  return app;
}

/** Fills the sign-in form and submits it. */
export async function submitSignIn(app, email, password) {
  await waitForSignInForm(app);
  await typeInto(app, 'email', email);
  await typeInto(app, 'password', password);
  await clickButton(app, 'Sign in');
}

/** Signs in through the page and waits for the dashboard. */
export async function signInThroughPage(app, email, password) {
  await submitSignIn(app, email, password);
  await waitForRoute(app, '/dashboard/applications');
}

export function configPath(programData) {
  return path.join(programData, 'Vellora', 'config.json');
}

export function readConfig(programData) {
  return JSON.parse(fs.readFileSync(configPath(programData), 'utf8'));
}

/** The verification code the stand-in "sent" for a forgotten password. */
export async function verificationCode(email) {
  const { codes } = await cloud.state();
  return codes[email];
}

export function jwtPayload(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

/**
 * Signs `email` in against the stand-in as the page's user-pool library does and returns the
 * local-storage entries it leaves (tokens, last user, clock drift), to put into a web view.
 */
export async function storedSessionItems(email, password) {
  return Object.fromEntries((await cloud.poolSignIn(email, password)).items);
}

/** Puts local-storage entries into the main page's storage (kept by the web view for the next start). */
export async function putIntoLocalStorage(app, items) {
  await app.exec('main', 'for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v); return true;', items);
}

export async function localStorageKeys(app) {
  return app.exec('main', 'return Object.keys(localStorage)');
}

/** config.json holds the session's tokens, the access token's expiry and the end of the period. */
export function assertStoredSession(programData) {
  const config = readConfig(programData);
  const { access_token: access, id_token: id, expiry_time: expiry } = config.credentials;
  assert.ok(access && id, 'config.json holds both tokens');
  const claims = jwtPayload(access);
  assert.equal(expiry, claims.exp, 'the expiry is the access token exp');
  assert.equal(config.authtimeout, claims.auth_time * 1000 + PERIOD_MS, 'authtimeout ends the 600-hour period');
  return config;
}

function filesBelow(dir) {
  let found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found = found.concat(filesBelow(full));
    else if (entry.isFile()) found.push(full);
  }
  return found;
}

/**
 * Waits until the web view has written the user-pool session of its local storage to disk (its
 * database or the database's journal under the scenario's XDG_DATA_HOME), so that a launcher
 * stopped next leaves it for the next start. The web view writes storage lazily, later still on
 * a busy machine, so a fixed pause is not enough.
 */
export async function letStorageSettle(programData, key = 'CognitoIdentityServiceProvider.') {
  const root = path.join(programData, 'xdg-data');
  const forms = [Buffer.from(key, 'utf8'), Buffer.from(key, 'utf16le')];
  await waitFor('the web view to write its local storage to disk', () => {
    if (!fs.existsSync(root)) return false;
    return filesBelow(root).some((file) => {
      try {
        const bytes = fs.readFileSync(file);
        return forms.some((form) => bytes.includes(form));
      } catch {
        return false; // replaced while being read: look again
      }
    });
  }, 90000, 500);
  // The write that put the key there may still be finishing its transaction.
  await sleep(1000);
}
