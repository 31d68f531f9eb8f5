import { defineConfig } from 'vite';

// The app is served below a path prefix it does not know at build time,
// so every URL in the output must be relative.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Inlined assets would become data: URLs or inline code; keep files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
