// The System Updates page as a user sees it after signing in: missing applications installed by
// themselves with their progress on screen, a newer release updating one of them, "Uninstall",
// and lookups and downloads that fail. What the launcher did is read back from its data folder,
// config.json and the stand-in's request log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { cloud } from '../lib/cloud.js';
import {
  APPS,
  allAt,
  clickFooterButton,
  dataRoot,
  exePath,
  footer,
  installedAt,
  openAlphaWorks,
  openUninstall,
  percentsSeen,
  preinstall,
  recordedArgs,
  seenFooters,
  seenToastDescriptions,
  shotOfCard,
  showSystemUpdatesAgain,
  signInToSystemUpdates,
  versionLine,
  waitForArgs,
  waitForFooter,
} from '../lib/apps.js';
import { click, recordTexts, seenTexts, seenToasts, texts, waitForToast } from '../lib/dashboard.js';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import { USER, readConfig, signInThroughPage, waitForSignInForm } from '../lib/session.js';

// A download long enough to watch (some eight seconds): the archive goes out in small pieces, a
// little apart.
const SLOW = { padBytes: 480 * 1024, download: { pieceBytes: 24 * 1024, pieceDelayMs: 400 } };

const requests = async (pattern) => (await cloud.state()).requests.filter((r) => pattern.test(r.path));
const lookups = () => requests(/^\/api\/updater\/(kestril|lumivar|brontesk)\/win64\/0\.1\.0$/);
const downloads = (name) => requests(new RegExp(`^/downloads/${name}-`));
const byName = (ctx) => Object.fromEntries(readConfig(ctx.programData).apps.map((a) => [a.name, a]));

/** A card's footers in order, with the run of "Downloading n%" folded into one entry. */
async function footerStory(app, name) {
  const story = [];
  for (const t of await seenFooters(app, name)) {
    const step = /^Downloading \d+%$/.test(t) ? 'Downloading' : t;
    if (story.at(-1) !== step) story.push(step);
  }
  return story;
}

async function assertProgressShown(app, name) {
  const percents = await percentsSeen(app, name);
  assert.ok(percents.some((p) => p > 0 && p < 100), `${name} showed its progress: ${(await seenFooters(app, name)).join(' | ')}`);
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `${name}'s progress only grows`);
  // "Installing" shows once the whole archive is in, for as long as the unpacking takes.
  const story = (await footerStory(app, name)).join(' > ');
  assert.match(story, /Downloading > (Installing > )?Installed$/, `what ${name}'s footer showed: ${story}`);
}

scenario('updates: the first sign-in installs all three at once with progress, a newer release updates one', async (ctx) => {
  await cloud.seed({ apps: allAt('1.0.0', { layout: 'folder', ...SLOW }) });
  const app = await signInToSystemUpdates(ctx);
  // All three footers together: the three installations run at the same time.
  await recordTexts(app, 'all', '[data-testid="app-footer"]');
  // The picture of the downloads is taken once the bars have something to show (or, on a slow
  // machine, once they are past it: the progress itself is checked from the recorded footers).
  await waitFor('a download under way', async () => /^Downloading [2-9]\d%$|^Installing$|^Installed$/.test((await footer(app, 'Kestril')) ?? ''), 60000);
  await ctx.shot(app, 'main', 'downloading');
  for (const name of APPS) await waitForFooter(app, name, 'Installed');
  await ctx.shot(app, 'main', 'installed');

  const together = (await seenTexts(app, 'all')).some((t) => t.split(' | ').every((f) => /^Downloading \d+%$|^Installing$/.test(f)));
  assert.ok(together, `the three downloads ran at once: ${(await seenTexts(app, 'all')).join(' || ')}`);
  for (const name of APPS) {
    await assertProgressShown(app, name);
    assert.equal(await versionLine(app, name), 'Version 1.0.0');
    assert.equal((await downloads(name)).length, 1, `${name} was downloaded once: ${JSON.stringify(await downloads(name))}`);
  }
  assert.deepEqual(byName(ctx), Object.fromEntries(APPS.map((name) => [name, { name, path: exePath(ctx, name, '1.0.0'), version: '1.0.0' }])));
  // Archives under one top-level folder are unpacked without it; no archive is left behind.
  assert.ok(fs.existsSync(path.join(dataRoot(ctx), 'Kestril', '1.0.0', 'readme.txt')));
  assert.deepEqual(fs.readdirSync(dataRoot(ctx)).filter((f) => f.endsWith('.zip')), []);
  // The launcher's line: its name, its version and the build text that gitversion answered.
  const [identity] = await texts(app, '[data-testid="launcher-identity"]');
  const [, build] = /^Vellora Launcher v2\.1\.10 \((.+)\)$/.exec(identity) ?? [];
  assert.ok(build && build !== '2.1.10', `the build text on the page: ${identity}`);

  // A newer Lumivar is offered: shown again, the page updates Lumivar only.
  await cloud.seed({ apps: { ...allAt('1.0.0', { layout: 'folder' }), lumivar: { version: '1.1.0', layout: 'folder', ...SLOW } } });
  await showSystemUpdatesAgain(app);
  await waitFor('the update in progress', async () => /^Downloading \d+%$|^Installing$/.test((await footer(app, 'Lumivar')) ?? ''), 60000);
  assert.equal(await versionLine(app, 'Lumivar'), 'Version Not Installed');
  // The picture once the bar has moved (or, on a slow machine, once it is past that).
  await waitFor('the update showing progress', async () => !/^Downloading 0%$/.test((await footer(app, 'Lumivar')) ?? ''), 60000);
  await shotOfCard(ctx, app, 'Lumivar', 'updating');
  // Shown again while the update runs: the card goes on with it, no second one starts.
  await showSystemUpdatesAgain(app);
  await waitForFooter(app, 'Lumivar', 'Installed');
  await waitFor('the new version on the card', async () => (await versionLine(app, 'Lumivar')) === 'Version 1.1.0');
  await shotOfCard(ctx, app, 'Lumivar', 'updated');
  const apps = byName(ctx);
  assert.deepEqual(apps.Lumivar, { name: 'Lumivar', path: exePath(ctx, 'Lumivar', '1.1.0'), version: '1.1.0' });
  assert.equal(apps.Kestril.version, '1.0.0');
  assert.equal(apps.Brontesk.version, '1.0.0');
  assert.equal(fs.existsSync(path.join(dataRoot(ctx), 'Lumivar', '1.0.0')), false, 'the replaced version is gone');
  assert.equal((await downloads('Kestril')).length, 1);
  assert.equal((await downloads('Brontesk')).length, 1);
  assert.deepEqual((await downloads('Lumivar')).map((r) => r.path), ['/downloads/Lumivar-1.0.0.zip', '/downloads/Lumivar-1.1.0.zip']);
  assert.deepEqual((await seenToasts(app)).filter((t) => t.startsWith('Failed')), []);
});

scenario('updates: "Uninstall" from the menu; the card offers "Install" and nothing installs by itself', async (ctx) => {
  preinstall(ctx, installedAt('1.0.0'));
  const app = await signInToSystemUpdates(ctx);
  for (const name of APPS) await waitForFooter(app, name, 'Installed');
  assert.deepEqual(await downloads(''), []);

  await openUninstall(app, 'Lumivar');
  await waitForFooter(app, 'Lumivar', 'Install');
  // While the removal ran the card said so, not "Installed".
  assert.deepEqual((await seenFooters(app, 'Lumivar')).slice(-3), ['Installed', 'Uninstalling...', 'Install']);
  await shotOfCard(ctx, app, 'Lumivar', 'uninstalled');
  assert.equal(fs.existsSync(path.join(dataRoot(ctx), 'Lumivar')), false);
  assert.deepEqual(Object.keys(byName(ctx)).sort(), ['Brontesk', 'Kestril']);
  assert.equal(await versionLine(app, 'Lumivar'), 'Version Not Installed');

  // Shown again with a newer Kestril on offer: nothing installs by itself, Kestril included.
  await cloud.seed({ apps: { ...allAt('1.0.0'), kestril: { version: '1.1.0' } } });
  const before = (await lookups()).length;
  await showSystemUpdatesAgain(app);
  await waitFor('the lookups of the new showing', async () => (await lookups()).length >= before + 3, 60000);
  await waitForFooter(app, 'Kestril', 'Update');
  await waitForFooter(app, 'Lumivar', 'Install');
  await shotOfCard(ctx, app, 'Lumivar', 'nothing-by-itself');
  assert.deepEqual(await downloads(''), []);

  // By hand it comes back.
  await clickFooterButton(app, 'Lumivar', 'Install');
  await waitForFooter(app, 'Lumivar', 'Installed');
  assert.deepEqual(byName(ctx).Lumivar, { name: 'Lumivar', path: exePath(ctx, 'Lumivar', '1.0.0'), version: '1.0.0' });
  assert.equal(await footer(app, 'Kestril'), 'Update');
});

scenario('updates: a failed lookup and failed downloads are shown, the installed versions stay and start', async (ctx) => {
  preinstall(ctx, installedAt('1.0.0'));
  await cloud.seed({
    apps: {
      kestril: { status: 500, body: { message: 'lookup broken by the test cloud' } },
      // The connection drops half way through the archive; the other answers 500 at once.
      lumivar: { version: '1.1.0', padBytes: 480 * 1024, download: { cutAt: 0.5, pieceBytes: 24 * 1024, pieceDelayMs: 100 } },
      brontesk: { version: '1.1.0', download: { status: 500 } },
    },
  });
  const app = await signInToSystemUpdates(ctx);
  await waitForToast(app, 'Failed to install Lumivar', 90000);
  // The toasts go after 5 seconds: their picture first.
  await ctx.shot(app, 'main', 'failed-toast');
  await waitForFooter(app, 'Lumivar', 'Update');
  await waitForFooter(app, 'Brontesk', 'Update');
  await shotOfCard(ctx, app, 'Lumivar', 'failed');
  assert.ok((await seenToasts(app)).includes('Failed to install Brontesk'));
  // Each toast says what went wrong, in install_app's words.
  const said = await seenToastDescriptions(app);
  assert.ok(said.includes('Error while downloading file'), `the toasts said: ${said.join(' || ')}`);
  assert.ok(said.some((t) => /^Failed to GET from 'http.*\/downloads\/Brontesk-1\.1\.0\.zip'$/.test(t)), `the toasts said: ${said.join(' || ')}`);
  assert.equal(await footer(app, 'Kestril'), 'Installed');
  await app.waitForLog('the failed lookup', '[Applications] Failed to fetch update info for Kestril:');
  const half = await percentsSeen(app, 'Lumivar');
  assert.ok(half.some((p) => p > 0 && p < 100), `Lumivar's progress before the break: ${(await seenFooters(app, 'Lumivar')).join(' | ')}`);
  for (const name of APPS) {
    assert.equal(await versionLine(app, name), 'Version 1.0.0');
    assert.ok(fs.existsSync(exePath(ctx, name, '1.0.0')), `${name} 1.0.0 is still on disk`);
  }
  assert.deepEqual(Object.values(byName(ctx)).map((a) => a.version), ['1.0.0', '1.0.0', '1.0.0']);
  // Not tried again by itself while the page stays shown.
  assert.equal((await downloads('Lumivar')).length, 1, JSON.stringify(await downloads('')));
  assert.equal((await downloads('Brontesk')).length, 1);

  // The broken releases are withdrawn; shown again, the page finds 1.0.0 current, and it starts.
  await cloud.seed({ apps: allAt('1.0.0') });
  await showSystemUpdatesAgain(app);
  for (const name of APPS) await waitForFooter(app, name, 'Installed');
  await openAlphaWorks(app);
  await click(app, '[data-project-id="p-0001"] button', 'Start');
  const args = await waitForArgs(exePath(ctx, 'Lumivar', '1.0.0'), 'Lumivar 1.0.0 started');
  assert.equal(args.length, 24);
  assert.equal(recordedArgs(exePath(ctx, 'Kestril', '1.0.0')), null);
  assert.equal((await downloads('Lumivar')).length, 1);
});

// Notes, from now on, the failure toast titled arguments[0] as it was last shown: its text, and where
// the text and the toast end (the text's own extent, not its box's). Noted at every change of the
// page, since the toast stays only a few seconds.
const WATCH_FAILURE_TOAST = `
  const title = arguments[0];
  window.__e2eFailureToast = null;
  const note = () => {
    const toast = [...document.querySelectorAll('[data-scope=toast][data-part=root]')]
      .find((t) => t.querySelector('[data-part=title]')?.textContent === title);
    const text = toast && toast.querySelector('[data-part=description]');
    if (!text || !text.textContent) return;
    const range = document.createRange();
    range.selectNodeContents(text);
    const t = range.getBoundingClientRect();
    const r = toast.getBoundingClientRect();
    window.__e2eFailureToast = { text: text.textContent, textLeft: t.left, textRight: t.right, toastLeft: r.left, toastRight: r.right };
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`;

scenario('updates: the failure toast of a download from a long signed address holds the whole address inside it', async (ctx) => {
  preinstall(ctx, installedAt('1.0.0'));
  // An address as the hosted service signs them: one word of some 470 characters.
  const query = [
    'X-Amz-Algorithm=AWS4-HMAC-SHA256',
    'X-Amz-Credential=ASIAEXAMPLEDOWNLOAD01%2F20260110%2Feu-west-1%2Fs3%2Faws4_request',
    'X-Amz-Date=20260110T120000Z',
    'X-Amz-Expires=3600',
    `X-Amz-Security-Token=${'IQoJb3JpZ2luX2VjEGMaCWV1LXdlc3QtMSJHMEUCIQ'.repeat(3)}`,
    'X-Amz-SignedHeaders=host',
    `X-Amz-Signature=${'3f9a1c7e5b2d4f60'.repeat(4)}`,
  ].join('&');
  const url = `https://127.0.0.1:${cloud.info().httpsPort}/downloads/Brontesk-1.1.0.zip?${query}`;
  await cloud.seed({ apps: { ...allAt('1.0.0'), brontesk: { version: '1.1.0', url, download: { status: 500 } } } });
  const app = await ctx.start();
  // The page is one document from the sign-in form on: watched from before the sign-in, the toast
  // cannot come and go unseen.
  await waitForSignInForm(app);
  await app.exec('main', WATCH_FAILURE_TOAST, 'Failed to install Brontesk');
  await signInThroughPage(app, USER.email, USER.password);
  const seen = await waitFor('the failure toast', () => app.exec('main', 'return window.__e2eFailureToast'), 90000);
  await ctx.shot(app, 'main', 'long-address-toast');
  assert.equal(seen.text, `Failed to GET from '${url}'`);
  assert.ok(seen.textLeft >= seen.toastLeft && seen.textRight <= seen.toastRight, `the text lies inside the toast: ${JSON.stringify(seen)}`);
  await waitForFooter(app, 'Brontesk', 'Update');
});
