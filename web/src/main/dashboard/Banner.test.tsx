import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { channelId, installFakeShell, type FakeShell } from '../../test/fakeShell';
import { UiProvider } from '../../theme/UiProvider';
import { Banner } from './Banner';

const STATUS_URL = 'https://status.vellora.example/prod/brackwold-status';
let lines: string[];

beforeEach(() => {
  lines = [];
  for (const m of ['trace', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, m).mockImplementation((...v: unknown[]) => lines.push(`${m}: ${v.map(String).join(' ')}`));
  }
});

/** The status service behind the shell's HTTP bridge: `status` and a JSON body, or no network. */
function statusService(reply: { status: number; statusText?: string; body?: unknown } | 'offline'): FakeShell {
  const shell = installFakeShell('main');
  shell.internals.metadata.pageSettings = { statusUrl: STATUS_URL };
  shell.on('plugin:http|fetch', (args) => {
    if (reply === 'offline') throw 'error sending request for url (https://status.vellora.example/prod/brackwold-status)';
    expect((args.clientConfig as { url: string; method: string }).url).toBe(STATUS_URL);
    return 3;
  });
  shell.on('plugin:http|fetch_send', () => {
    const r = reply as { status: number; statusText?: string };
    return { status: r.status, statusText: r.statusText ?? 'OK', url: STATUS_URL, headers: [['content-type', 'application/json']], rid: 4 };
  });
  shell.on('plugin:http|fetch_read_body', (args) => {
    const body = (reply as { body?: unknown }).body;
    shell.pushChannel(channelId(args.streamChannel), ...(body === undefined ? [] : [{ data: btoa(JSON.stringify(body)) }]), { end: true });
    return null;
  });
  shell.on('plugin:resources|close', () => null);
  return shell;
}

/** The style rules of an element's generated classes, where its colour palette shows. */
function cssOf(el: Element): string {
  const classes = [...el.classList].filter((c) => c.startsWith('css-'));
  let text = '';
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) if (classes.some((c) => rule.cssText.includes(`.${c}`))) text += rule.cssText;
  }
  return text;
}

const notice = (attributes: object) => ({ data: { id: 1, attributes } });

async function show() {
  const view = render(
    <UiProvider attribute="class" defaultTheme="light">
      <Banner />
    </UiProvider>,
  );
  await act(async () => {
    for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 0));
  });
  return view;
}

describe('status banner', () => {
  it.each([
    ['an inactive notice', { status: 200, body: notice({ isActive: false, status: 'error', content: 'Down' }) }, null],
    ['"isActive" the text "false"', { status: 200, body: notice({ isActive: 'false', status: 'error', content: 'Down' }) }, null],
    ['"isActive" 1', { status: 200, body: notice({ isActive: 1, status: 'error', content: 'Down' }) }, null],
    ['an active warning: orange', { status: 200, body: notice({ isActive: true, status: 'warning', content: 'Planned **maintenance**' }) }, ['orange', 'WARNING']],
    ['an active error: red', { status: 200, body: notice({ isActive: true, status: 'error', content: 'Outage' }) }, ['red', 'ERROR']],
    ['an unknown status: the neutral gray', { status: 200, body: notice({ isActive: true, status: 'maintenance', content: 'Soon' }) }, ['gray', 'MAINTENANCE']],
    ['an active notice without status: the neutral gray', { status: 200, body: notice({ isActive: true, content: 'Hello' }) }, ['gray', 'NEUTRAL']],
    ['a 204 reply', { status: 204, statusText: 'No Content' }, null],
    ['a reply without data', { status: 200, body: {} }, null],
  ] as const)('%s', async (_what, reply, shown) => {
    statusService(reply);
    const { container } = await show();
    const box = container.querySelector('#banner');
    if (shown === null) {
      expect(box).toBeNull();
      return;
    }
    expect(screen.getByText(shown[1])).toBeTruthy();
    expect(box!.querySelector('.chakra-alert__description')!.textContent).not.toBe('');
    const css = cssOf(box!);
    for (const palette of ['blue', 'orange', 'green', 'red', 'gray']) {
      expect(css.includes(`--chakra-colors-${palette}-`), palette).toBe(palette === shown[0]);
    }
  });

  it('the notice is Markdown: raw HTML stays text, links open outside the window, unsafe addresses are dropped', async () => {
    statusService({
      status: 200,
      body: notice({
        isActive: true,
        status: 'info',
        content: 'See [status](https://status.example.com/) <b>now</b> and [bad](javascript:alert(1))',
      }),
    });
    const { container } = await show();
    const links = [...container.querySelectorAll('#banner a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://status.example.com/', '']);
    expect(links[0].getAttribute('target')).toBe('_blank');
    expect(container.querySelector('#banner b')).toBeNull();
    expect(container.querySelector('#banner')!.textContent).toContain('<b>now</b>');
  });

  it('a 204 logs both failure lines of the fetch and both of the banner', async () => {
    statusService({ status: 204, statusText: 'No Content' });
    await show();
    expect(lines).toEqual(
      expect.arrayContaining([
        'error: [cmsApi] Failed to get info banner',
        'debug: [cmsApi] getInfoBanner() - response: {}',
        'error: [cmsApi] Error fetching info banner: Error: [cmsApi] Error fetching info banner: 204 - No Content',
        'error: [Banner] Could not get banner info from server',
        'debug: [Banner] <Banner> Error: [cmsApi] Error fetching info banner: 204 - No Content',
      ]),
    );
  });

  it('without network only the catch-all line of the fetch and the two of the banner are logged', async () => {
    statusService('offline');
    const { container } = await show();
    expect(container.querySelector('#banner')).toBeNull();
    const failures = lines.filter((l) => /^(error|debug): \[(cmsApi|Banner)\]/.test(l));
    expect(failures).toEqual([
      expect.stringMatching(/^error: \[cmsApi\] Error fetching info banner: .*error sending request/),
      'error: [Banner] Could not get banner info from server',
      expect.stringMatching(/^debug: \[Banner\] <Banner> .*error sending request/),
    ]);
  });
});
