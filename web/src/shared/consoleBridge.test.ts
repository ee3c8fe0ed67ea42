import { describe, expect, it, vi } from 'vitest';
import { CONSOLE_LEVELS, formatLogArgs, installConsoleBridge, type LogLevel } from './consoleBridge';
import { rejectionDetail } from './log';

function fakeConsole() {
  const shown: [string, unknown[]][] = [];
  const target = {} as Record<string, (...v: unknown[]) => void>;
  for (const m of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
    target[m] = (...values: unknown[]) => shown.push([m, values]);
  }
  return { target: target as unknown as Console, shown };
}

describe('console bridge', () => {
  it.each(Object.entries(CONSOLE_LEVELS))('console.%s is shown and sent as "%s"', (method, level) => {
    const { target, shown } = fakeConsole();
    const send = vi.fn().mockResolvedValue(null);
    installConsoleBridge(target, send);
    (target as unknown as Record<string, (...v: unknown[]) => void>)[method]('hello', 2);
    expect(shown).toEqual([[method, ['hello', 2]]]);
    expect(send).toHaveBeenCalledExactlyOnceWith(level, 'hello 2');
  });

  const cyclic: Record<string, unknown> = { name: 'a' };
  cyclic.self = cyclic;
  const shared = { x: 1 };
  const fn = () => 1;

  it.each<[string, unknown[], string]>([
    ['plain values', ['a', 1, true, null, undefined], 'a 1 true null undefined'],
    ['a record, indented JSON', [{ a: 1, b: [1, 2] }], '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}'],
    ['a record that holds itself', [cyclic], '{\n  "name": "a"\n}'],
    ['a list that repeats a reference', [[shared, shared]], '[\n  {\n    "x": 1\n  },\n  null\n]'],
    ['an Error object', [new Error('boom')], '{}'],
    ['a text and a function', ['text', fn], 'text '],
    ['a symbol', [Symbol('s')], ''],
    ['a BigInt', ['n', 10n], 'n [Unserializable]'],
    ['a BigInt inside a record', [{ n: 1n }], '[Unserializable]'],
  ])('formats %s', (_, values, expected) => {
    expect(formatLogArgs(values)).toBe(expected);
  });

  it('a failing frontend_log gives one line on the page console per call and no recursion', async () => {
    const { target, shown } = fakeConsole();
    const send = vi.fn((_level: LogLevel, _message: string) => Promise.reject('Command frontend_log not found'));
    installConsoleBridge(target, send);
    target.info('first');
    target.warn('second');
    await new Promise((r) => setTimeout(r, 0));
    expect(send).toHaveBeenCalledTimes(2);
    const failures = shown.filter(([, v]) => v[0] === '[FE LOGGER] Failed to send log to backend:');
    expect(failures).toEqual([
      ['error', ['[FE LOGGER] Failed to send log to backend:', 'Command frontend_log not found']],
      ['error', ['[FE LOGGER] Failed to send log to backend:', 'Command frontend_log not found']],
    ]);
  });

  it('a console call made while a line is being sent is shown but not forwarded', () => {
    const { target, shown } = fakeConsole();
    const send = vi.fn(() => {
      target.debug('posting'); // what a client might log while it posts the command
      return Promise.resolve(null);
    });
    installConsoleBridge(target, send);
    target.log('outer');
    expect(send).toHaveBeenCalledExactlyOnceWith('Info', 'outer');
    expect(shown.map(([m]) => m)).toEqual(['log', 'debug']);
  });

  it('a send that throws synchronously is reported like a rejection', async () => {
    const { target, shown } = fakeConsole();
    installConsoleBridge(target, () => {
      throw new Error('no shell');
    });
    expect(() => target.error('x')).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(shown.at(-1)?.[1][0]).toBe('[FE LOGGER] Failed to send log to backend:');
  });
});

describe('rejectionDetail', () => {
  const message = "Cannot read properties of null (reading 'projectId')";
  const withStack = (stack: string) => Object.assign(new TypeError(message), { stack });
  it.each<[string, unknown, string]>([
    ['a stack that holds the message', withStack(`TypeError: ${message}\n    at Screen (x.js:1:2)`), `TypeError: ${message}\n    at Screen (x.js:1:2)`],
    // The web view's stacks hold only the frames.
    ['a stack of frames only', withStack('Screen@vellora://localhost/assets/x.js:1:2'), `TypeError: ${message}\nScreen@vellora://localhost/assets/x.js:1:2`],
    ['a message alone', { message: 'gone' }, 'gone'],
    ['a text', 'read-only file system', 'read-only file system'],
    ['a record', { code: 5 }, '{"code":5}'],
  ])('%s', (_what, reason, text) => {
    expect(rejectionDetail(reason)).toBe(text);
  });
});
