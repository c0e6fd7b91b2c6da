// Main's window keeps the fill store running from sign-in to sign-out, panel or not, so the fill
// history is current whenever a panel or the recap first asks for it.
import type { Pinia } from 'pinia'
import { watch } from 'vue'
import { currentWindowLabel } from '@/shell'
import { useAuthStore } from '@/state/auth/auth-store'
import { useTradeFillStore } from '@/state/trades/trade-fill-store'

export function installTradeFillStart(pinia: Pinia): (() => void) | undefined {
  if (currentWindowLabel() !== 'main') return undefined
  const auth = useAuthStore(pinia)
  const fills = useTradeFillStore(pinia)
  return watch(
    () => auth.isAuthenticated,
    (signedIn) => {
      if (!signedIn) {
        fills.stop()
        return
      }
      fills
        .ensureStarted()
        .catch((failure: unknown) =>
          console.error('[WindowRoot] failed to start trade fill store', failure),
        )
    },
    { immediate: true },
  )
}
