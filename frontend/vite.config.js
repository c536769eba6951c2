import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import tailwindcss from '@tailwindcss/vite';

// KaTeX's stylesheet offers each font as woff2, woff and ttf; every browser the panel runs in
// takes woff2, so only those are bundled.
function woff2Only() {
  return {
    name: 'brisel-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/katex[^/]*\.css$/.test(id)) return null;
      return code.replace(/,\s*url\([^)]*\.woff\) format\("woff"\),\s*url\([^)]*\.ttf\) format\("truetype"\)/g, '');
    },
  };
}

// The host embeds dist/ and serves it as is, so the output has fixed names: index.html,
// assets/index.js and assets/index.css, the console's renderer as assets/markdown.js (loaded on
// first use) and KaTeX's fonts under their own names.
export default defineConfig({
  plugins: [preact(), tailwindcss(), woff2Only()],
  define: {
    __BUILD_STAMP__: JSON.stringify(new Date().toISOString().slice(0, 16)),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      checks: { pluginTimings: false },
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
  },
});
