// Driving the dashboard of the main window like a user: real clicks and key strokes through
// WebDriver (menus and dialogs answer pointer input, not scripted clicks), and reads of what the
// page shows. Signing in, the route and config.json are the sign-in helpers' (session.js). Every
// wait is bounded.
import { bounded, waitFor } from './launcher.js';
import { route, signInThroughPage, waitForRoute } from './session.js';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The first element matching `selector` whose text contains `text` (all of them when null).
const FIND = `
  const [selector, text] = arguments;
  for (const e of document.querySelectorAll(selector)) {
    if (text === null || (e.textContent || '').includes(text)) return e;
  }
  return null;`;

// What lies on top of the middle of an element (for the message of a click that missed it).
const ON_TOP = `
  const r = arguments[0].getBoundingClientRect();
  const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return e ? e.outerHTML.slice(0, 300) : 'nothing';`;

/** The WebDriver id of the element, once the page shows it. */
export async function element(app, selector, text = null, ms = 30000) {
  return waitFor(`${selector}${text === null ? '' : ` with "${text}"`}`, async () => {
    const found = await app.exec('main', FIND, selector, text);
    return found && found[ELEMENT] ? found[ELEMENT] : null;
  }, ms);
}

/**
 * A real pointer click on the first element matching `selector` (and holding `text`). Toasts show
 * bottom right, over the page, for 5 or 10 seconds; a click that lands on one waits until it has
 * gone, as a user would.
 */
export async function click(app, selector, text = null, ms = 30000) {
  await waitFor(`a click on ${selector}${text === null ? '' : ` with "${text}"`} that no toast covers`, async () => {
    const id = await element(app, selector, text);
    try {
      await bounded(`clicking ${selector}`, app.client.elementClick(id), 15000);
      return true;
    } catch (e) {
      if (/click intercepted/.test(e.message) && (await toastTitles(app)).length > 0) return false;
      if (/click intercepted/.test(e.message)) e.message += ` by ${await app.exec('main', ON_TOP, { [ELEMENT]: id })}`;
      throw e;
    }
  }, ms, 500);
}

const DIALOGS = '[role=dialog], [role=alertdialog]';

// Notes, from now on, each dialog that the focus entered (once per page; dialogs are mounted only
// while open, so a dialog opened again is a new element).
const WATCH_DIALOG_FOCUS = `
  if (window.__e2eFocusedDialogs) return;
  const seen = (window.__e2eFocusedDialogs = new WeakSet());
  document.addEventListener('focusin', (e) => {
    const dialog = e.target instanceof Element && e.target.closest(arguments[0]);
    if (dialog) seen.add(dialog);
  }, true);`;

// Whether the dialog that holds the first element matching the selector has taken the focus
// (has it now, or had it since it opened); true for an element in no dialog.
const DIALOG_TOOK_FOCUS = `
  const [selector, dialogs] = arguments;
  const e = document.querySelector(selector);
  const dialog = e && e.closest(dialogs);
  if (!e) return false;
  return !dialog || dialog.contains(document.activeElement) || !!window.__e2eFocusedDialogs?.has(dialog);`;

/** Starts noting which dialogs took the focus (typeKeys waits for that). */
export async function watchDialogFocus(app) {
  await app.exec('main', WATCH_DIALOG_FOCUS, DIALOGS);
}

/**
 * Key strokes into the element `selector` (an input found by its id, unlike session.js's by name).
 * A dialog moves the focus to its first control (often its close button) an animation frame
 * after it shows, which on a loaded machine comes while keys are being typed: the rest of them
 * then land on the close button, whose Space closes the dialog. So the keys go in only once the
 * dialog holding the input has taken the focus.
 */
export async function typeKeys(app, selector, keys, { clear = true } = {}) {
  const id = await element(app, selector);
  await watchDialogFocus(app);
  await waitFor(`the dialog of ${selector} to take the focus`, () => app.exec('main', DIALOG_TOOK_FOCUS, selector, DIALOGS));
  if (clear) await bounded(`clearing ${selector}`, app.client.elementClear(id), 15000);
  await bounded(`typing into ${selector}`, app.client.elementSendKeys(id, keys), 15000);
}

export const ENTER = '\uE007';
export const ESCAPE = '\uE00C';

/** One key pressed and released on whatever has the focus. */
export async function pressKey(app, key) {
  await app.use('main');
  await bounded(
    `pressing ${JSON.stringify(key)}`,
    app.client.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]),
    15000,
  );
  await app.client.releaseActions();
}

const OPEN_DIALOGS = '[role=dialog][data-state=open], [role=alertdialog][data-state=open]';

/**
 * Closes the open dialog with a real pointer click beside it, on the empty foot of the sidebar
 * (nothing there would take the click once the dialog has gone).
 * Like a menu, a dialog listens for such a click from the frame after it shows as open; a click
 * that comes before is lost, so the click is repeated, as a user would, until no dialog is open.
 */
export async function clickOutsideDialog(app) {
  await waitFor('the dialog closed by a click outside it', async () => {
    if ((await texts(app, OPEN_DIALOGS)).length === 0) return true;
    await app.use('main');
    await bounded(
      'a click beside the dialog',
      app.client.performActions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: 100, y: 540, origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ]),
      15000,
    );
    await app.client.releaseActions();
    return false;
  }, 30000, 1000);
}

const OPEN_MENUS = '[role=menu][data-state=open]';

/**
 * Closes the open menu with Escape. A menu shows as open one frame before it listens for Escape
 * (it sets up its dismiss handling in the next animation frame), and a key that comes in between
 * is lost: under load a script easily gets its key in there. So Escape is pressed again, as a
 * user would when nothing happened, until no menu is open.
 */
export async function escapeMenu(app) {
  await waitFor('the menu closed by Escape', async () => {
    if ((await texts(app, OPEN_MENUS)).length === 0) return true;
    await pressKey(app, ESCAPE);
    return false;
  }, 30000, 1000);
}

/** Opens the menu behind the trigger `triggerSelector` and picks the entry `name`. */
export async function chooseMenuItem(app, triggerSelector, name) {
  await click(app, triggerSelector);
  await click(app, '[role=menuitem]', name);
}

/** The texts of the elements matching `selector`, in document order. */
export async function texts(app, selector) {
  return app.exec('main', 'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', selector);
}

/** Waits until an element matching `selector` holds `text` (session.js's waitForText reads the whole page). */
export async function waitForTextIn(app, selector, text, ms = 30000) {
  return waitFor(`"${text}" in ${selector}`, async () => (await texts(app, selector)).some((t) => t.includes(text)), ms);
}

/** Titles of the toasts on screen now. */
export async function toastTitles(app) {
  return texts(app, TOAST_TITLES);
}

export async function waitForToast(app, title, ms = 30000) {
  return waitFor(`the toast "${title}"`, async () => (await toastTitles(app)).includes(title), ms);
}

// Records, from now on, every text that the elements matching `selector` show together (their
// texts joined by " | "), under `key`: what was on screen only for a moment (a download's
// progress, "Starting...") included.
export async function recordTexts(app, key, selector) {
  await app.exec(
    'main',
    `const [key, selector] = arguments;
     const all = (window.__e2eTexts = window.__e2eTexts || {});
     if (all[key]) return;
     const seen = (all[key] = []);
     const note = () => {
       const t = [...document.querySelectorAll(selector)].map((e) => e.textContent).join(' | ');
       if (t && seen[seen.length - 1] !== t) seen.push(t);
     };
     note();
     new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`,
    key,
    selector,
  );
}

export async function seenTexts(app, key) {
  return (await app.exec('main', 'return (window.__e2eTexts || {})[arguments[0]] || []', key)) || [];
}

const TOAST_TITLES = '[data-scope=toast][data-part=title]';

/** Records every toast title that appears from now on, also ones gone before anybody looked. */
export const recordToasts = (app) => recordTexts(app, 'toasts', TOAST_TITLES);

/** Each toast title seen since recordToasts, once, in the order they first showed. */
export async function seenToasts(app) {
  return [...new Set((await seenTexts(app, 'toasts')).flatMap((shown) => shown.split(' | ')))];
}

/** Signs in through the page and waits until the sidebar lists `ownDomains` own domains. */
export async function signInToDashboard(app, { email, password }, ownDomains) {
  await signInThroughPage(app, email, password);
  await watchDialogFocus(app);
  await waitFor(
    `${ownDomains} own domains in the sidebar`,
    async () => (await texts(app, '#MyDomainsSection [data-domain-id]')).length === ownDomains,
    60000,
  );
}

/** Turns Admin Mode on and waits for what it shows (the own domains' option menus). */
export async function adminMode(app) {
  await click(app, '#switch-ui-adminmode');
  await waitFor('the domain menus of Admin Mode', async () => (await texts(app, '#MyDomainsSection [aria-label=Options]')).length > 0);
}

/** Opens a domain's Modules page from the sidebar and waits for `modules` cards. */
export async function openDomain(app, domainId, modules) {
  await click(app, `[data-domain-id="${domainId}"]`);
  await waitForRoute(app, `/dashboard/${domainId}`);
  await waitFor(`${modules} module cards`, async () => (await texts(app, '[data-project-id]')).length === modules, 60000);
}

/** Whether the main window shows the sign-in page (the route "/"). */
export async function onSignInPage(app) {
  return (await route(app)) === '/';
}
