// Main's window keeps the fill, order and order alert stores running from sign-in to sign-out,
// panel or not: the fill history and the order book are current whenever a panel or the recap
// first asks for them, and the tones of fills, rejections and timed-out alerts are heard with no
// panel open.
import type { Pinia } from 'pinia'
import { watch } from 'vue'
import { currentWindowLabel } from '@/shell'
import { useAuthStore } from '@/state/auth/auth-store'
import { useOrderAlertStore } from '@/state/orders/order-alert-store'
import { useOrderStore } from '@/state/orders/order-store'
import { useTradeFillStore } from '@/state/trades/trade-fill-store'

export function installTradingStoresStart(pinia: Pinia): (() => void) | undefined {
  if (currentWindowLabel() !== 'main') return undefined
  const auth = useAuthStore(pinia)
  const stores = [
    { store: useTradeFillStore(pinia), failure: 'failed to start trade fill store' },
    { store: useOrderStore(pinia), failure: 'failed to start order store' },
    { store: useOrderAlertStore(pinia), failure: 'failed to start order alert store' },
  ]
  return watch(
    () => auth.isAuthenticated,
    (signedIn) => {
      for (const { store, failure } of stores) {
        if (!signedIn) {
          store.stop()
          continue
        }
        store
          .ensureStarted()
          .catch((error: unknown) => console.error(`[WindowRoot] ${failure}`, error))
      }
    },
    { immediate: true },
  )
}
