import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-notification.css'
import App from '@/App.vue'
import { i18n } from '@/i18n'
import { createAppRouter } from '@/router'
import { installExitConfirmation } from '@/window/main/exit-confirmation'
import { showCurrentWindow } from '@/window/show-current-window'
import { getWindowBootstrapPayload } from './window'

/** Creates the window's application (store, router, texts) and mounts it on the given element. */
export function bootstrapApp(selector: string): VueApp {
  // The window's injected context is read (and removed from the page) before anything can save:
  // the page's workspace id is then in the session for every save.
  void getWindowBootstrapPayload()
  const app = createApp(App)
  app.use(createPinia())
  app.use(i18n)
  const router = createAppRouter()
  app.use(router)
  app.mount(selector)
  // Main's page answers the back end's question before Main closes; other pages never listen.
  installExitConfirmation()
  // The window stays hidden until its first page has rendered.
  void router
    .isReady()
    .then(showCurrentWindow)
    .catch((failure: unknown) => console.error('[shell] could not show the window', failure))
  return app
}
