import { createApp, type App as VueApp } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/el-notification.css'
import App from '@/App.vue'
import { installSystemErrorNotices } from '@/error/system-error-notices'
import { i18n } from '@/i18n'
import { createAppRouter } from '@/router'
import { shellBridge } from '@/shell'
import { useCatalogStore } from '@/state/catalog/catalog-store'
import { useBrokerConnectionStore } from '@/state/connection/broker-connection-store'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { listenMarketData } from '@/state/market-data/market-data-events'
import { installConnectionLossNotices } from '@/window/main/connection-loss-notices'
import { installTradingStoresStart } from '@/window/main/trading-stores-start'
import { installExitConfirmation } from '@/window/main/exit-confirmation'
import { registerMainMenu } from '@/window/main/main-menu'
import { showCurrentWindow } from '@/window/show-current-window'
import { getWindowBootstrapPayload } from './window'

/**
 * Every window reads the runtime configuration when it opens; inside the desktop shell it also
 * follows changes of the adapter instances. A failure stays in the store for the page to show.
 */
function startRuntimeConfig(pinia: Pinia): void {
  const config = useRuntimeConfigStore(pinia)
  const started = shellBridge() === undefined ? config.load() : config.start()
  started.catch((failure: unknown) =>
    console.error('[bootstrap] could not read the runtime configuration', failure),
  )
}

/** Creates the window's application (store, router, texts) and mounts it on the given element. */
export function bootstrapApp(selector: string): VueApp {
  // The window's injected context is read (and removed from the page) before anything can save:
  // the page's workspace id is then in the session for every save.
  void getWindowBootstrapPayload()
  registerMainMenu()
  const app = createApp(App)
  const pinia = createPinia()
  app.use(pinia)
  startRuntimeConfig(pinia)
  app.use(i18n)
  const router = createAppRouter()
  app.use(router)
  app.mount(selector)
  // Every window shows the errors the back end reports on its own (a failed logout, say).
  installSystemErrorNotices()
  // Main's page answers the back end's question before Main closes; other pages never listen.
  installExitConfirmation()
  // Every window keeps the prices and depth it is pushed, and drops them on a provider change.
  listenMarketData(pinia)
  // Every window keeps the signed-in user's own catalogue, read once signed in and again after a
  // provider change.
  useCatalogStore(pinia).start()
  // Every window's trading accounts follow the adapters' changes, whichever panels it shows.
  useBrokerConnectionStore(pinia).followAdapterChanges()
  // Main's page tells the user when a connected broker connection is lost.
  installConnectionLossNotices(pinia)
  // Main's page keeps the fills, the orders and the order alerts current while signed in.
  installTradingStoresStart(pinia)
  // The window stays hidden until its first page has rendered.
  void router
    .isReady()
    .then(showCurrentWindow)
    .catch((failure: unknown) => console.error('[shell] could not show the window', failure))
  return app
}
