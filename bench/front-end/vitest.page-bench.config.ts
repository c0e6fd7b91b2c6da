// The page benchmarks that mount the page's own components (with the component library), run by
// hand, never by the test stages: Vitest gives them the same module graph as the unit tests, in
// which the components, the component library and Vue are one. In a jsdom page by default; in the
// system's Chromium (headless, as the browser tests run) with OZMIRA_PAGE_BENCH_BROWSER=1, where
// each update's style and layout count too.
//
// Usage: [OZMIRA_PAGE_BENCH_BROWSER=1] npx vitest run \
//          --config bench/front-end/vitest.page-bench.config.ts [file filter]
import { existsSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'
import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from '../../vite.config'

const inBrowser = process.env.OZMIRA_PAGE_BENCH_BROWSER === '1'
const chromium =
  process.env.OZMIRA_CHROMIUM ??
  ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((path) => existsSync(path)) ??
  '/usr/bin/chromium'

export default mergeConfig(
  viteConfig,
  defineConfig({
    root: fileURLToPath(new URL('../..', import.meta.url)),
    define: {
      'import.meta.env.OZMIRA_LADDER_UPDATES': JSON.stringify(
        process.env.OZMIRA_LADDER_UPDATES ?? '',
      ),
    },
    test: {
      include: ['bench/front-end/**/*.page-bench.ts'],
      environment: 'jsdom',
      pool: 'forks',
      // OZMIRA_PAGE_BENCH_PROFILE=<folder>: a CPU profile of the jsdom run written there.
      poolOptions: {
        forks: {
          execArgv: process.env.OZMIRA_PAGE_BENCH_PROFILE
            ? ['--cpu-prof', `--cpu-prof-dir=${process.env.OZMIRA_PAGE_BENCH_PROFILE}`]
            : [],
        },
      },
      watch: false,
      testTimeout: 600_000,
      ...(inBrowser
        ? {
            browser: {
              enabled: true,
              provider: 'playwright',
              headless: true,
              screenshotFailures: false,
              instances: [
                {
                  browser: 'chromium',
                  launch: {
                    executablePath: chromium,
                    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
                  },
                },
              ],
            },
          }
        : {}),
    },
  }),
)
