import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The built page is embedded into the executable and served from its root,
// so it must be self-contained: one script, one stylesheet, the font files.
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Fonts stay files: the stylesheet refers to them by path.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
