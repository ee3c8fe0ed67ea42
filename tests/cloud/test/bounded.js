// node:test with a bound on each test and each hook, which is what the suite needs: Node 20's
// --test-timeout bounds a whole file instead, so a file of several slow but healthy tests on a
// busy machine was stopped as a whole although no test of it had stalled.
import * as nodeTest from 'node:test';

/** The longest one test or hook may take; sign-ins do real SRP arithmetic, slow on a busy machine. */
export const TEST_BOUND_MS = 120_000;

const withBound = (options) => ({ timeout: TEST_BOUND_MS, ...options });

function boundedTest(name, options, body) {
  if (typeof options === 'function') [options, body] = [{}, options];
  return nodeTest.test(name, withBound(options), body);
}
const boundedHook = (hook) => (body, options) => hook(body, withBound(options));

export const test = boundedTest;
export const it = boundedTest;
export const { describe } = nodeTest;
export const before = boundedHook(nodeTest.before);
export const after = boundedHook(nodeTest.after);
export const beforeEach = boundedHook(nodeTest.beforeEach);
export const afterEach = boundedHook(nodeTest.afterEach);
