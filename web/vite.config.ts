/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const root = __dirname;

// `vite build --mode bench-kit-page` builds instead the start-up benchmarks' floor (bench/page/kit):
// one line of text inside UiProvider, made by this same set-up, so that the splash is measured
// against the cost of the pages' own stack. Its sources lie outside this folder, so the libraries
// its entry imports itself are taken from here.
const kitPage = resolve(root, '../bench/page/kit');

export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [react()],
  ...(mode === 'bench-kit-page' && {
    root: kitPage,
    resolve: { alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: `${resolve(root, 'node_modules')}/$1$2` }] },
  }),
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Fonts and pictures stay files of their own; nothing is inlined as data: addresses.
    assetsInlineLimit: 0,
    // The chunks are read from the executable, not a network: a large one costs no round trips.
    chunkSizeWarningLimit: 1024,
    // Every page is shown by WebKit, which preloads modules itself.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: (mode === 'bench-kit-page'
        ? { kit: resolve(kitPage, 'kit.html') }
        : {
            splash: resolve(root, 'splash.html'),
            migration: resolve(root, 'migration.html'),
            main: resolve(root, 'index.html'),
          }) as Record<string, string>,
      // The UI kit builds its stock design system when its preset module is evaluated, although
      // the pages use only their own (src/theme); a design system is a plain object, so the unused
      // one may go. Building it took about half the splash's start-up script time.
      treeshake: { manualPureFunctions: ['createSystem'] },
      // No manual chunks: Rollup puts each module in a chunk with exactly the pages whose code
      // uses it once unused exports are dropped. The splash, shown first and alone, so loads React
      // and the few UI kit parts it draws, and none of the main page's menus, dialogs, forms, cloud
      // client or markdown. One chunk for everything two pages import made the splash load the
      // UI kit's whole barrel (705 kB) because the main page uses more of it.
      // The main page's two screens are bundles of their own (see src/main/App.tsx), which split
      // the UI kit's parts into a chunk for each set of users; chunks below 100 kB join another
      // that the same pages load, so that each page loads a few files rather than a dozen.
      output: { experimentalMinChunkSize: 100_000 },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Component tests render the whole UI kit; on a loaded machine one can take many seconds.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
}));
