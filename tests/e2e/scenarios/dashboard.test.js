// The dashboard as a user sees it: domains, the status banner, Admin Mode with renaming a domain
// and creating, renaming and deleting a module, sharing a module and revoking access. What the
// pages sent is read back from the stand-in's records and its request log.
import assert from 'node:assert/strict';
import { DASHBOARD_SEED, DASHBOARD_USERS as U } from '../../cloud/lib/dashboard-seed.js';
import { cloud } from '../lib/cloud.js';
import {
  ENTER,
  adminMode,
  chooseMenuItem,
  click,
  clickOutsideDialog,
  escapeMenu,
  openDomain,
  signInToDashboard,
  texts,
  typeKeys,
  waitForTextIn,
  waitForToast,
} from '../lib/dashboard.js';
import { waitFor } from '../lib/launcher.js';
import { scenario } from '../lib/scenario.js';
import { readConfig } from '../lib/session.js';

const OWN = ['Alpha Works', 'beta Lab', 'Delta Yard', 'Émile Studio'];
const SHARED = ['Beta Partners', 'Zeta Shared'];

async function dashboardOf(ctx, seed = {}) {
  await cloud.seed({ ...DASHBOARD_SEED, ...seed });
  // The order of the lists is the web view's locale's: a user's locale, not the POSIX one a bare
  // test environment has (which sorts all capitals before "beta Lab").
  const app = await ctx.start({ env: { LANG: 'en_US.UTF-8' } });
  await signInToDashboard(app, U.user, OWN.length);
  return app;
}

const requests = async (method, path) => (await cloud.state()).requests.filter((r) => r.method === method && r.path.split('?')[0] === `/api${path}`);

scenario('dashboard: own and shared domains sorted, the banner, renaming a domain', async (ctx) => {
  const app = await dashboardOf(ctx);
  assert.deepEqual(await texts(app, '#MyDomainsSection [data-domain-id]'), OWN);
  assert.deepEqual(await texts(app, '#OtherDomainsSection [data-domain-id]'), SHARED);
  await waitForTextIn(app, '#banner', 'WARNING');
  assert.match((await texts(app, '#banner'))[0], /Planned maintenance on Saturday/);
  await ctx.shot(app, 'main', 'dashboard');

  await adminMode(app);
  // Shared domains have no options menu, even in Admin Mode.
  assert.deepEqual(await texts(app, '#OtherDomainsSection [aria-label=Options]'), []);
  await chooseMenuItem(app, '[data-domain-id="d-0101"] + [aria-label=Options]', 'Rename domain');
  await typeKeys(app, '#newDomainName', 'Delta Yard West');
  await ctx.shot(app, 'main', 'rename-domain');
  await click(app, '#rename-domain-dialog button', 'Rename');
  await waitForToast(app, 'Domain renamed');
  await waitFor('the new name in the sidebar', async () => (await texts(app, '#MyDomainsSection [data-domain-id]')).includes('Delta Yard West'));

  const [patch] = await requests('PATCH', '/domain');
  const original = DASHBOARD_SEED.domains.find((d) => d.domainId === 'd-0101');
  assert.deepEqual(Object.keys(patch.body), Object.keys(original));
  assert.equal(patch.body.domainName, 'Delta Yard West');
  assert.equal(patch.body.createdAt, original.createdAt);
  assert.equal((await cloud.state()).domains.find((d) => d.domainId === 'd-0101').domainName, 'Delta Yard West');
});

scenario('dashboard: create, rename and delete a module in Admin Mode', async (ctx) => {
  const app = await dashboardOf(ctx);
  await openDomain(app, 'd-0001', 3);
  assert.match((await texts(app, '#Domain-vstack-start'))[0], /Alpha Works/);
  await adminMode(app);

  await click(app, '[aria-label="Create new module"]');
  await typeKeys(app, '#projectName', 'Paint Shop');
  await ctx.shot(app, 'main', 'create-module');
  await typeKeys(app, '#projectName', ENTER, { clear: false });
  await waitForToast(app, 'New module created');
  const created = await waitFor('the new module in the stand-in', async () => (await cloud.state()).projects.find((p) => p.projectName === 'Paint Shop'));
  const [post] = await requests('POST', '/domain/project');
  assert.deepEqual(post.body, { domainId: 'd-0001', projectDescription: '', projectName: 'Paint Shop' });
  await waitFor('the new card', async () => (await texts(app, `[data-project-id="${created.projectId}"]`)).length === 1, 60000);

  await chooseMenuItem(app, `[data-project-id="${created.projectId}"] [aria-label="Project menu"]`, 'Rename');
  await typeKeys(app, '#newProjectName', 'Paint Shop 2');
  await click(app, '#rename-project-dialog button', 'Rename');
  await waitForToast(app, 'Module renamed');
  await waitFor('the renamed module', async () => (await cloud.state()).projects.find((p) => p.projectId === created.projectId)?.projectName === 'Paint Shop 2');

  // A module of somebody else inside the user's own domain offers none of the owner's entries.
  await click(app, '[data-project-id="p-0101"] [aria-label="Project menu"]');
  await waitFor('an empty menu', async () => (await texts(app, '[role=menu][data-state=open]')).length === 1 && (await texts(app, '[role=menu][data-state=open] [role=menuitem]')).length === 0);
  await escapeMenu(app);

  await chooseMenuItem(app, `[data-project-id="${created.projectId}"] [aria-label="Project menu"]`, 'Delete');
  await ctx.shot(app, 'main', 'delete-module');
  // The question is an alert dialog; a click beside it closes it, and nothing is deleted.
  assert.equal((await texts(app, '[role=alertdialog]')).length, 1);
  await clickOutsideDialog(app);
  await ctx.shot(app, 'main', 'delete-closed-outside');
  assert.ok((await cloud.state()).projects.some((p) => p.projectId === created.projectId));
  assert.deepEqual(await requests('DELETE', '/domain/project'), []);
  await chooseMenuItem(app, `[data-project-id="${created.projectId}"] [aria-label="Project menu"]`, 'Delete');
  await click(app, '[aria-label="Delete module"]');
  await waitForToast(app, 'Module deleted');
  await waitFor('the module gone from the stand-in', async () => !(await cloud.state()).projects.some((p) => p.projectId === created.projectId));
  await waitFor('the card gone', async () => (await texts(app, `[data-project-id="${created.projectId}"]`)).length === 0, 60000);
  await ctx.shot(app, 'main', 'modules');
});

scenario('dashboard: share a module with a registered and an unregistered address, revoke a collaborator', async (ctx) => {
  const app = await dashboardOf(ctx);
  await openDomain(app, 'd-0001', 3);
  await adminMode(app);
  await chooseMenuItem(app, '[data-project-id="p-0002"] [aria-label="Project menu"]', 'Share');
  await waitForTextIn(app, '#collaborators', U.user.email);

  await typeKeys(app, '#email', U.partner.email);
  await click(app, '#share-project-dialog button[type=submit]', 'Share');
  await waitForToast(app, 'Collaborator invitation sent.');
  await waitForTextIn(app, '#collaborators', U.partner.email);
  await ctx.shot(app, 'main', 'shared');
  const state = await cloud.state();
  const partner = state.users.find((u) => u.email === U.partner.email).sub;
  assert.ok(state.domainAccess.some((a) => a.domainId === 'd-0001' && a.userId === partner && a.permission === '111'));
  assert.ok(state.projectAccess.some((a) => a.projectId === 'p-0002' && a.userId === partner && a.permission === '111'));
  assert.deepEqual((await requests('POST', '/user/domain'))[0].body, { permission: '111', email: U.partner.email, domainId: 'd-0001' });
  assert.deepEqual((await requests('POST', '/user/project'))[0].body, { permission: '111', email: U.partner.email, projectId: 'p-0002' });

  await typeKeys(app, '#email', U.unregistered.email);
  await click(app, '#share-project-dialog button[type=submit]', 'Share');
  await waitForToast(app, 'Invitation could not be sent');
  await ctx.shot(app, 'main', 'invitation-refused');
  assert.equal((await texts(app, '#email')).length, 1);
  assert.equal(await app.exec('main', "return document.getElementById('email').value"), '');

  await click(app, `[data-collaborator="${U.partner.email}"] [aria-label="Remove collaborator from module"]`);
  await click(app, '[aria-label="Remove collaborator"]');
  await waitForToast(app, 'Collaborator removed successfully');
  await waitFor('the partner gone from the list', async () => !(await texts(app, '#collaborators')).some((t) => t.includes(U.partner.email)));
  const after = await cloud.state();
  assert.ok(!after.projectAccess.some((a) => a.projectId === 'p-0002' && a.userId === partner));
  // The access to the domain that the invitation granted stays.
  assert.ok(after.domainAccess.some((a) => a.domainId === 'd-0001' && a.userId === partner));
});

scenario('dashboard: a session renewal while "Revoke access?" is open leaves the question and the collaborator list as they were', async (ctx) => {
  const app = await dashboardOf(ctx, { userPool: { tokenLifetimeSeconds: 20 } });
  await openDomain(app, 'd-0001', 3);
  await adminMode(app);
  await chooseMenuItem(app, '[data-project-id="p-0001"] [aria-label="Project menu"]', 'Share');
  await waitForTextIn(app, '#collaborators', U.colleague.email);
  const loads = async () => (await requests('GET', '/domain/project/access')).length;
  const loadsBefore = await loads();
  await click(app, `[data-collaborator="${U.colleague.email}"] [aria-label="Remove collaborator from module"]`);
  const question = async () => (await texts(app, '[role=alertdialog]')).join(' | ');
  await waitFor('the question', async () => (await question()).includes('Revoke access?'));
  await ctx.shot(app, 'main', 'revoke-before-renewal');

  // The session keeper renews the tokens and the cloud credentials and stores them; the page
  // has the new session from then on.
  const first = readConfig(ctx.programData);
  await waitFor('renewed tokens in config.json', () => readConfig(ctx.programData).credentials.access_token !== first.credentials.access_token, 120000, 500);
  await app.waitForLog('the configuration read after the renewal', '[Dashboard] Config read', 30000);
  assert.ok((await question()).includes(`Are you sure you want to revoke access for ${U.colleague.email}?`));
  assert.ok((await texts(app, '#collaborators')).some((t) => t.includes(U.colleague.email)));
  assert.equal(await loads(), loadsBefore);
  await ctx.shot(app, 'main', 'revoke-after-renewal');

  await click(app, '[aria-label="Remove collaborator"]');
  await waitForToast(app, 'Collaborator removed successfully');
  await waitFor('the colleague gone from the list', async () => !(await texts(app, '#collaborators')).some((t) => t.includes(U.colleague.email)));
});

// Where an element lies in the main window, and whether a user can hit its middle: nothing clips
// it there and nothing covers it.
const PLACE = `
  const e = document.querySelector(arguments[0]);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, windowWidth: innerWidth, windowHeight: innerHeight,
           reachable: !!hit && (hit === e || e.contains(hit)), scrollHeight: e.scrollHeight, clientHeight: e.clientHeight,
           scrollWidth: e.scrollWidth, clientWidth: e.clientWidth };`;
const place = (app, selector) => app.exec('main', PLACE, selector);

/** One wheel turn over the middle of `selector`, as a user scrolls a list. */
async function wheel(app, selector, deltaY) {
  const { left, right, top, bottom } = await place(app, selector);
  await app.use('main');
  const x = Math.round((left + right) / 2);
  const y = Math.round((top + bottom) / 2);
  await app.client.performActions([
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }] },
    { type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY, origin: 'viewport' }] },
  ]);
  await app.client.releaseActions();
}

scenario('dashboard: with 30 own and 30 shared domains both lists scroll, the controls below them stay in view', async (ctx) => {
  const pad = (n) => String(n).padStart(2, '0');
  const own = Array.from({ length: 26 }, (_, i) => ({ domainId: `d-own-${pad(i)}`, domainName: `Own Site ${pad(i)}`, domainOwner: U.user.email }));
  const shared = Array.from({ length: 28 }, (_, i) => ({ domainId: `d-shr-${pad(i)}`, domainName: `Shared Site ${pad(i)}`, domainOwner: U.partner.email }));
  await cloud.seed({
    ...DASHBOARD_SEED,
    domains: [...DASHBOARD_SEED.domains, ...own, ...shared],
    domainAccess: [...DASHBOARD_SEED.domainAccess, ...shared.map((d) => ({ domainId: d.domainId, user: U.user.email, permission: '111' }))],
  });
  const app = await ctx.start({ env: { LANG: 'en_US.UTF-8' } });
  await signInToDashboard(app, U.user, OWN.length + own.length);
  await waitFor('30 shared domains', async () => (await texts(app, '#OtherDomainsSection [data-domain-id]')).length === 30);
  await adminMode(app);
  await ctx.shot(app, 'main', 'sidebar-30-30');

  for (const selector of ['#UserSection button', '#AppAndLinks a', '#SystemUpdates', '#switch-ui-adminmode']) {
    const p = await place(app, selector);
    assert.ok(p.bottom <= p.windowHeight && p.reachable, `${selector} lies in view and can be clicked: ${JSON.stringify(p)}`);
  }
  // Each list shows some of its rows and scrolls to the rest.
  for (const list of ['#MyDomainsSection', '#OtherDomainsSection']) {
    const p = await place(app, list);
    assert.ok(p.clientHeight >= 60 && p.scrollHeight > p.clientHeight, `${list} shows rows and scrolls: ${JSON.stringify(p)}`);
    // Its rows fit its width: no sideways scrolling.
    assert.ok(p.scrollWidth <= p.clientWidth, `${list} has no horizontal overflow: ${JSON.stringify(p)}`);
  }

  // The wheel brings the last row of each list into view, where a click opens its domain.
  for (const [list, last] of [['#MyDomainsSection', 'd-own-25'], ['#OtherDomainsSection', 'd-shr-27']]) {
    await waitFor(`the wheel over ${list} to reach its last row`, async () => {
      const row = await place(app, `${list} [data-domain-id="${last}"]`);
      if (row.reachable) return true;
      await wheel(app, list, 600);
      return false;
    }, 30000, 500);
  }
  await ctx.shot(app, 'main', 'sidebar-30-30-scrolled');
  await click(app, '[data-domain-id="d-shr-27"]');
  await waitForTextIn(app, '#Domain-vstack-start', 'Shared Site 27');
  const p = await place(app, '#switch-ui-adminmode');
  assert.ok(p.bottom <= p.windowHeight && p.reachable, `the switch stays in view after scrolling: ${JSON.stringify(p)}`);
});

scenario('dashboard: a module name of 35 letters without a blank wraps inside its card, the launch buttons stay on it', async (ctx) => {
  const name = 'Arbeitssicherheitsunterweisungsplan';
  assert.equal(name.length, 35);
  const app = await dashboardOf(ctx, {
    projects: [
      ...DASHBOARD_SEED.projects,
      { projectId: 'p-long', projectName: name, projectDescription: '', projectOwner: U.user.email, domainId: 'd-0001', scenes: [] },
    ],
  });
  await openDomain(app, 'd-0001', 4);
  await adminMode(app);
  await waitFor('the "Edit" button', async () => (await texts(app, '[data-project-id="p-long"] button')).some((t) => t.includes('Edit')));
  await ctx.shot(app, 'main', 'long-module-name');

  const card = await place(app, '[data-project-id="p-long"]');
  const edit = await app.exec(
    'main',
    `const b = [...document.querySelectorAll('[data-project-id="p-long"] button')].find((e) => e.textContent.includes('Edit'));
     const r = b.getBoundingClientRect();
     return { left: r.left, right: r.right };`,
  );
  assert.ok(edit.right <= card.right + 0.5, `"Edit" lies on its card: ${JSON.stringify({ edit, card })}`);
  const title = await app.exec(
    'main',
    `const t = [...document.querySelectorAll('[data-project-id="p-long"] *')].find((e) => e.childElementCount === 0 && e.textContent === arguments[0]);
     const r = t.getBoundingClientRect();
     return { right: r.right, height: r.height, fontSize: parseFloat(getComputedStyle(t).fontSize) };`,
    name,
  );
  const actions = await place(app, '[data-project-id="p-long"] .project-card-actions');
  assert.ok(title.right <= actions.left, `the name ends before the buttons: ${JSON.stringify({ title, actions })}`);
  assert.ok(title.height >= 2 * title.fontSize, `the name takes more than one line: ${JSON.stringify(title)}`);
  const content = await place(app, '#dashboard_content');
  assert.ok(content.scrollWidth <= content.clientWidth, `no sideways scrolling of the content: ${JSON.stringify(content)}`);
});
