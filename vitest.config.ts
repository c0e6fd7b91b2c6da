/// <reference types="@vitest/browser/providers/playwright" />
import { existsSync } from 'node:fs'
import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config'

// The real-browser tests run in the system's Chromium (scripts/setup installs Debian's); no browser
// is downloaded. OZMIRA_CHROMIUM names another build.
const chromium =
  process.env.OZMIRA_CHROMIUM ??
  ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((path) => existsSync(path)) ??
  '/usr/bin/chromium'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      // Non-interactive runs for scripts/test and CI; the default reporter ends with the summary.
      watch: false,
      // Each file in a VM context of its own inside a few long-lived processes: the files stay as
      // isolated from each other as in a process each, while the processes and the installed
      // packages' code are not started and read again for every file (about half the CPU time).
      // global.gc(), for the tests that show what the garbage collector's finalisers release.
      pool: 'vmForks',
      poolOptions: { vmForks: { execArgv: ['--expose-gc'] } },
      // A test's time limit and a poll's deadline stop a test that hangs; they are no speed
      // target. The defaults (5 s, 1 s) failed tests that wait for a page or a card to settle on a
      // busy 2-core runner, where collecting a file alone can take seconds.
      testTimeout: 30_000,
      expect: { poll: { timeout: 15_000 } },
      projects: [
        {
          extends: true,
          test: {
            name: 'unit',
            include: ['src/**/*.test.ts'],
            exclude: ['src/**/*.browser.test.ts'],
            environment: 'node',
          },
        },
        {
          extends: true,
          test: {
            name: 'browser',
            include: ['src/**/*.browser.test.ts'],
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
                    // As root (CI) Chromium runs only without its sandbox.
                    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
                  },
                },
              ],
            },
          },
        },
      ],
    },
  }),
)
