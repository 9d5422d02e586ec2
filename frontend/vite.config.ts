/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop shell embeds Qt WebEngine (Chromium 102 on Debian 12), so the bundle must not
// use syntax or CSS newer than that engine understands.
const engineTarget = 'chrome102';

export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    target: engineTarget,
    cssTarget: engineTarget,
    // One script and one stylesheet: the shell serves the files from its resources as they are.
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  server: { host: '127.0.0.1' },
  preview: { host: '127.0.0.1' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Writes src/bridge/contract.gen.ts first: the tests type and scan against the contract as it is.
    globalSetup: ['./scripts/gen-contract.mjs'],
  },
});
