import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['src/**/*.test.ts'],
      environment: 'node',
      // Non-interactive runs for scripts/test and CI; the default reporter ends with the summary.
      watch: false,
      // global.gc(), for the tests that show what the garbage collector's finalisers release.
      pool: 'forks',
      poolOptions: { forks: { execArgv: ['--expose-gc'] } },
    },
  }),
)
