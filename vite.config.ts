import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { uiScaleCss } from './src/state/settings/ui-scale-css'
import { uiScaleTemplateTransform } from './src/state/settings/ui-scale-template'

// The release server's host, which the back end is built with too (OZMIRA_RELEASE_HOST): the page
// reads the release history from it, and the back end refuses any other host. Given in the
// environment for a build of another host; else the value the build presets configure the back
// end with, so that `npm run build` beside `cmake --preset ...` gives both sides the same host.
function releaseHost(): string {
  const given = process.env.OZMIRA_RELEASE_HOST
  if (given) return given
  const presets = JSON.parse(
    readFileSync(fileURLToPath(new URL('./CMakePresets.json', import.meta.url)), 'utf8'),
  ) as { configurePresets?: { name: string; cacheVariables?: Record<string, string> }[] }
  const preset = presets.configurePresets?.find((entry) => entry.name === 'default')
  return preset?.cacheVariables?.OZMIRA_RELEASE_HOST ?? 'releases.ozmira.com'
}

// The desktop program embeds dist/ and serves it from its own URI scheme under a strict Content
// Security Policy, so the bundle must not depend on a server (relative asset paths, hash routing)
// nor on run-time code generation (Vue's runtime-only build; vue-i18n evaluates compiled message
// trees instead of generating functions).
export default defineConfig({
  // Every pixel length of the style sheets, and of the templates' inline styles and the lengths
  // they hand to components, follows the interface scale (ui-scale-css.ts, ui-scale-template.ts).
  plugins: [vue({ template: { compilerOptions: { nodeTransforms: [uiScaleTemplateTransform] } } })],
  css: { postcss: { plugins: [uiScaleCss()] } },
  base: './',
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
    },
  },
  define: {
    // The demo environment's default endpoint host: the value the back end is built with.
    __OZMIRA_DEMO_HOST__: JSON.stringify(process.env.OZMIRA_DEMO_HOST ?? 'demo.ozmira.com'),
    __OZMIRA_RELEASE_HOST__: JSON.stringify(releaseHost()),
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
