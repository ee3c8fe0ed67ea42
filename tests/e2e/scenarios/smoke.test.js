import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Launcher } from '../lib/launcher.js';

test('the driver sees the three windows of the launcher', async () => {
  const app = await Launcher.start();
  try {
    const handles = await app.client.getWindowHandles();
    assert.equal(handles.length, 3);
  } finally {
    await app.stop();
  }
});
