// The IV surface panel's subscription: one product and option kind at a time, chosen by a key of
// three backslash-separated pieces ("SHFE\ag\call"). Every selection or visibility change sends,
// on the panel's one promise chain, the surface visibility first, then unsubscribes the product
// kind subscribed before (when it changed or the panel is hidden) and, while visible, subscribes
// the selected one. Failures are logged ("[IvSurfacePanel] subscribe failed", "... unsubscribe
// failed") and the previous selection stays what the panel holds. Unmounted, it unsubscribes the
// last item and hides the source.

import { onScopeDispose, watch, type Ref } from 'vue'
import type { MarketDataSourceIdDto, MarketDataSurfaceSubItemDto } from '@/shared/events.generated'
import {
  mdSurfaceSetVisibility,
  mdSurfaceSubscribeSymbols,
  mdSurfaceUnsubscribeSymbols,
} from './greeks-commands'
import { createPanelCommandChain } from './panel-command-chain'

export interface IvSurfaceSubscriptionOptions {
  /** The panel's source; null until it is ready. */
  source: Ref<MarketDataSourceIdDto | null>
  /** The selected product kind key, or null. */
  selection: Ref<string | null>
  /** The dock root and the panel both visible. */
  visible: Ref<boolean>
}

const LOG = '[IvSurfacePanel]'

/** {exchange, product, optionKind} of "EXCHANGE\PRODUCT\call|put"; null for anything else. */
export function parseSurfaceKey(key: string | null): MarketDataSurfaceSubItemDto | null {
  if (key === null) return null
  const pieces = key.split('\\')
  if (pieces.length !== 3) return null
  const [exchange, product, optionKind] = pieces as [string, string, string]
  if (exchange === '' || product === '') return null
  if (optionKind !== 'call' && optionKind !== 'put') return null
  return { exchange, product, optionKind }
}

function sameItem(a: MarketDataSurfaceSubItemDto, b: MarketDataSurfaceSubItemDto | null): boolean {
  return (
    b !== null &&
    a.exchange === b.exchange &&
    a.product === b.product &&
    a.optionKind === b.optionKind
  )
}

export function useIvSurfaceSubscription(options: IvSurfaceSubscriptionOptions) {
  const chain = createPanelCommandChain()
  let subscribed: { source: MarketDataSourceIdDto; item: MarketDataSurfaceSubItemDto } | null = null
  let lastSource: MarketDataSourceIdDto | null = null

  async function unsubscribeLast() {
    if (subscribed === null) return true
    try {
      await mdSurfaceUnsubscribeSymbols({ source: subscribed.source, items: [subscribed.item] })
      subscribed = null
      return true
    } catch (failure) {
      console.warn(`${LOG} unsubscribe failed`, failure)
      return false
    }
  }

  async function sync(source: MarketDataSourceIdDto | null, key: string | null, visible: boolean) {
    if (source === null) return
    lastSource = source
    try {
      await mdSurfaceSetVisibility(source, visible)
    } catch (failure) {
      console.warn(`${LOG} visibility failed`, failure)
    }
    const selected = visible ? parseSurfaceKey(key) : null
    if (subscribed !== null && selected !== null && sameItem(selected, subscribed.item)) return
    if (!(await unsubscribeLast())) return
    if (selected === null) return
    try {
      await mdSurfaceSubscribeSymbols({ source, items: [selected] })
      subscribed = { source, item: selected }
    } catch (failure) {
      console.warn(`${LOG} subscribe failed`, failure)
    }
  }

  watch(
    [options.source, options.selection, options.visible],
    ([source, key, visible]) => {
      const copy = source === null ? null : { ...source }
      void chain.run(() => sync(copy, key, visible))
    },
    { immediate: true, deep: true },
  )

  onScopeDispose(() => {
    void chain.run(async () => {
      const last = lastSource
      await unsubscribeLast()
      if (last === null) return
      try {
        await mdSurfaceSetVisibility(last, false)
      } catch (failure) {
        console.warn(`${LOG} visibility failed`, failure)
      }
    })
  })

  /** Resolves once every call queued so far has answered. */
  function settled(): Promise<void> {
    return chain.run(async () => {})
  }

  return { settled }
}
