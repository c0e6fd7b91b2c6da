// Loading the subscriptions module once per page.
//
// The first createSubscriptionEngine() starts the load and later calls wait for the same one; a
// failed load is handed to every waiting caller and then forgotten, so the next call tries again.
// Once loaded, every call returns a new, independent engine. In the web view the loader fetches
// ozmira_subscriptions_wasm_bg.wasm from beside itself: every build ships this module as an entry
// of its own (vite.config.ts), and the bundler puts the .wasm in assets/ under a content-hashed
// name that it writes into the loader; the program serves it with the WebAssembly MIME type. Hosts
// that cannot fetch a file, such as Node.js in the tests, pass its bytes as `wasmBinary`.
import type { SubscriptionsModuleOptions } from './ozmira_subscriptions_wasm.js'
import { loadSubscriptionsModule } from './bindings'
import { SubscriptionEngine } from './subscription-engine'

let loading: Promise<void> | null = null

export async function createSubscriptionEngine(
  options: SubscriptionsModuleOptions = {},
): Promise<SubscriptionEngine> {
  if (!loading) {
    loading = loadSubscriptionsModule(options).catch((error: unknown) => {
      loading = null
      throw error
    })
  }
  await loading
  return new SubscriptionEngine()
}
