/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const root = __dirname;

// Each window runs exactly its own entry; the code that more than one page needs (React, the
// UI kit, the shell client, console bridge, log facade, theme) goes into the one shared chunk.
const PAGE_DIRS: Record<string, string> = {
  splash: resolve(root, 'src/splash') + '/',
  migration: resolve(root, 'src/migration') + '/',
  main: resolve(root, 'src/main') + '/',
};

function pageOf(id: string): string | undefined {
  for (const [page, dir] of Object.entries(PAGE_DIRS)) if (id.startsWith(dir)) return page;
  return undefined;
}

type ModuleInfoLookup = (id: string) => { importers: readonly string[] } | null;

function pagesUsing(id: string, getModuleInfo: ModuleInfoLookup, memo: Map<string, Set<string>>): Set<string> {
  const known = memo.get(id);
  if (known) return known;
  const pages = new Set<string>();
  memo.set(id, pages); // guards against import cycles
  const own = pageOf(id);
  if (own) {
    pages.add(own);
    return pages;
  }
  for (const importer of getModuleInfo(id)?.importers ?? []) {
    for (const page of pagesUsing(importer, getModuleInfo, memo)) pages.add(page);
  }
  return pages;
}

export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Fonts and pictures stay files of their own; nothing is inlined as data: addresses.
    assetsInlineLimit: 0,
    // The shared chunk holds React and the UI kit; it is read from the executable, not a network.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: {
        splash: resolve(root, 'splash.html'),
        migration: resolve(root, 'migration.html'),
        main: resolve(root, 'index.html'),
      },
      output: {
        manualChunks(id, { getModuleInfo }) {
          if (pageOf(id)) return undefined;
          const pages = pagesUsing(id, getModuleInfo, new Map());
          return pages.size > 1 ? 'shared' : undefined;
        },
      },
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
});
