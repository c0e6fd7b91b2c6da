import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The desktop program embeds dist/ and serves it from its own URI scheme under a strict Content
// Security Policy, so the bundle must not depend on a server (relative asset paths, hash routing)
// nor on run-time code generation (Vue's runtime-only build; vue-i18n evaluates compiled message
// trees instead of generating functions).
export default defineConfig({
  plugins: [vue()],
  base: './',
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
    },
  },
  define: {
    // The demo environment's default endpoint host: the value the back end is built with.
    __OZMIRA_DEMO_HOST__: JSON.stringify(process.env.OZMIRA_DEMO_HOST ?? 'demo.ozmira.com'),
    // The release server's host: the value the back end is built with (OZMIRA_RELEASE_HOST).
    __OZMIRA_RELEASE_HOST__: JSON.stringify(
      process.env.OZMIRA_RELEASE_HOST ?? 'releases.ozmira.com',
    ),
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'true',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: true,
    rollupOptions: {
      // The subscription engine's module ships with every build, whether or not a page has
      // imported it yet: windows load it from the front end's assets when a panel first asks for
      // an engine (createSubscriptionEngine). As an entry of its own it keeps its exports by name
      // and carries ozmira_subscriptions_wasm_bg.wasm into assets/.
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        subscriptions: fileURLToPath(new URL('./src/wasm/subscriptions/index.ts', import.meta.url)),
      },
      preserveEntrySignatures: 'exports-only',
    },
  },
})
