// The front end's lint rules: ESLint's, typescript-eslint's and Vue's recommended sets. Layout is
// Prettier's alone (.prettierrc.json), so the sets' formatting rules are turned off last.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import { defineConfig, globalIgnores } from 'eslint/config'
import vue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

export default defineConfig(
  globalIgnores([
    'dist/',
    'build/',
    'src/dist/',
    // Written by scripts/build-wasm (the engine's glue) and by tools/typegen.
    'src/wasm/subscriptions/ozmira_subscriptions_wasm.js',
    'src/shared/events.generated.ts',
  ]),
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    rules: {
      // The type checker (vue-tsc) already rejects undefined names, and knows the DOM's and
      // Node's globals from the tsconfig files, which this rule does not.
      'no-undef': 'off',
      // A leading underscore marks a parameter kept on purpose (a signature callers rely on), as
      // the type checker's own unused-parameter check allows.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  prettier,
)
