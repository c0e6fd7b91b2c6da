/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  /** The maker's sign-up page that the Login window's "Create an Account" dialog opens. */
  readonly VITE_OZMIRA_SIGNUP_URL?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

/** The host of the demo environment's default endpoints (OZMIRA_DEMO_HOST at build time). */
declare const __OZMIRA_DEMO_HOST__: string
// The release server's host, as the back end is built with it.
declare const __OZMIRA_RELEASE_HOST__: string
