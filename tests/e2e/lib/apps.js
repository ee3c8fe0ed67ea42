// The maker's three applications as the System Updates page and the launch buttons handle them:
// what is installed in a launcher's data folder, what the page shows on each card, and what an
// application was started with (the stand-in executables record their command line beside
// themselves).
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { BRONTESK_PORT, bronteskScript, recorderScript } from '../../cloud/lib/apppackages.js';
import { click, openDomain, recordTexts, recordToasts, seenTexts, texts } from './dashboard.js';
import { waitFor } from './launcher.js';
import { USER, signInThroughPage, waitForRoute } from './session.js';

/** In the order of the page's cards. */
export const APPS = ['Kestril', 'Brontesk', 'Lumivar'];

export const dataRoot = (ctx) => path.join(ctx.programData, 'Vellora');
export const exePath = (ctx, name, version) => path.join(dataRoot(ctx), name, version, `${name}.exe`);

// Puts the applications in place as an earlier installation left them; the launcher's first
// read of its configuration finds them by scanning the data folder.
export function preinstall(ctx, versions) {
  for (const [name, version] of Object.entries(versions)) {
    const exe = exePath(ctx, name, version);
    fs.mkdirSync(path.dirname(exe), { recursive: true });
    const title = `${name} ${version}`;
    fs.writeFileSync(exe, name === 'Brontesk' ? bronteskScript(title) : recorderScript(title), { mode: 0o755 });
  }
}

/** Every application in `version`, as a seed section or as `preinstall` takes it. */
export const allAt = (version, extra = {}) => Object.fromEntries(APPS.map((name) => [name.toLowerCase(), { version, ...extra }]));
export const installedAt = (version) => Object.fromEntries(APPS.map((name) => [name, version]));

const card = (name) => `[data-testid="app-card-${name}"]`;
export const footer = async (app, name) => (await texts(app, `${card(name)} [data-testid="app-footer"]`))[0] ?? null;
export const versionLine = async (app, name) => (await texts(app, `${card(name)} [data-testid="app-version"]`))[0] ?? null;

export async function waitForFooter(app, name, text, ms = 120000) {
  return waitFor(`"${text}" on the ${name} card`, async () => (await footer(app, name)) === text, ms);
}

/** A screenshot with the card of `name` scrolled into view (the window shows about two cards). */
export async function shotOfCard(ctx, app, name, shotName) {
  await app.exec('main', 'document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); return true', card(name));
  return ctx.shot(app, 'main', shotName);
}

/** Clicks the button of a card's footer ("Install" or "Update"). */
export const clickFooterButton = (app, name, label) => click(app, `${card(name)} [data-testid="app-footer"] button`, label);

export const openUninstall = async (app, name) => {
  await click(app, `${card(name)} [aria-label="Application menu"]`);
  await click(app, '[role=menuitem]', 'Uninstall');
};

export const recordFooters = async (app) => {
  for (const name of APPS) await recordTexts(app, `footer-${name}`, `${card(name)} [data-testid="app-footer"]`);
};
export const seenFooters = (app, name) => seenTexts(app, `footer-${name}`);

/** The percentages a card showed while it downloaded, in the order shown. */
export const percentsSeen = async (app, name) =>
  (await seenFooters(app, name)).flatMap((t) => {
    const m = /^Downloading (\d+)%$/.exec(t);
    return m ? [Number(m[1])] : [];
  });

/**
 * Signs the default user in; the page opens on System Updates, whose footers and toasts (titles
 * and descriptions) are recorded from then on.
 */
export async function signInToSystemUpdates(ctx, user = USER) {
  const app = await ctx.start();
  await signInThroughPage(app, user.email, user.password);
  await recordFooters(app);
  await recordToasts(app);
  await recordTexts(app, 'toast-descriptions', '[data-scope=toast][data-part=description]');
  return app;
}

/** Each toast description seen since the sign-in, once. */
export const seenToastDescriptions = async (app) => [...new Set((await seenTexts(app, 'toast-descriptions')).flatMap((t) => t.split(' | ')))];

/** The stand-in's own domain of the default user, with its two modules. */
export const openAlphaWorks = (app) => openDomain(app, 'd-0001', 2);

/** Leaves the System Updates page for a Modules page and shows it again: the page starts over. */
export async function showSystemUpdatesAgain(app) {
  await openAlphaWorks(app);
  await click(app, '#SystemUpdates');
  await waitForRoute(app, '/dashboard/applications');
}

// The command line a stand-in executable recorded, one argument a line (null until it ran).
export function recordedArgs(exe) {
  try {
    const text = fs.readFileSync(`${exe}.args`, 'utf8');
    return text === '' ? [] : text.replace(/\n$/, '').split('\n');
  } catch {
    return null;
  }
}

export async function waitForArgs(exe, what, ms = 60000) {
  return waitFor(what, () => recordedArgs(exe), ms, 200);
}

// The user-pool session the page holds now: the library keeps its tokens in local storage.
export async function pageTokens(app) {
  return app.exec(
    'main',
    `const out = {};
     for (let i = 0; i < localStorage.length; i++) {
       const key = localStorage.key(i);
       for (const kind of ['accessToken', 'idToken', 'refreshToken']) if (key.endsWith('.' + kind)) out[kind] = localStorage.getItem(key);
     }
     return out;`,
  );
}

// Brontesk's service port is fixed, so only one Brontesk may listen on this machine at a time:
// wait until whatever held it (another run's Brontesk) has let it go.
export async function waitForBronteskPortFree(ms = 120000) {
  const free = () =>
    new Promise((resolve) => {
      const srv = net.createServer();
      srv.once('error', () => resolve(false));
      srv.listen(BRONTESK_PORT, '127.0.0.1', () => srv.close(() => resolve(true)));
    });
  await waitFor(`port ${BRONTESK_PORT} free for Brontesk`, free, ms, 500);
}
