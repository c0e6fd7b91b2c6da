// The option chain panel's Greeks subscription. Per panel it keeps the symbols it last
// subscribed and the source it last showed; every call runs on the panel's one promise chain.
//
// While the panel is effectively visible (its dock root and the panel both visible), has symbols
// and its source is ready, it sets the source visible once, then unsubscribes the symbols that
// left the list and subscribes those that joined it. Hidden, without symbols or unmounted, it sets
// the source invisible and forgets its symbols (the back end released them), so the next showing
// subscribes the whole list again. A new source first has every symbol unsubscribed from the old
// one, which is then hidden. Failures are logged; what failed is simply not counted as done, so
// the next change tries it again.

import { onScopeDispose, watch, type Ref } from 'vue'
import type { MarketDataSourceIdDto } from '@/shared/events.generated'
import {
  mdGreeksSetVisibility,
  mdGreeksSubscribeSymbols,
  mdGreeksUnsubscribeSymbols,
} from './greeks-commands'
import { createPanelCommandChain } from './panel-command-chain'

export interface OptionChainGreeksOptions {
  /** The panel's source; null until it is ready. */
  source: Ref<MarketDataSourceIdDto | null>
  /** The option contracts the panel shows. */
  symbols: Ref<readonly string[]>
  /** The dock root and the panel both visible. */
  visible: Ref<boolean>
}

const LOG = '[OptionChainGreeks]'

function sameSource(a: MarketDataSourceIdDto, b: MarketDataSourceIdDto): boolean {
  return (
    a.kind === b.kind &&
    a.source === b.source &&
    (a.primaryId ?? null) === (b.primaryId ?? null) &&
    (a.subId ?? null) === (b.subId ?? null)
  )
}

export function useOptionChainGreeks(options: OptionChainGreeksOptions) {
  const chain = createPanelCommandChain()
  let shown: MarketDataSourceIdDto | null = null
  let subscribed = new Set<string>()

  async function hide(source: MarketDataSourceIdDto) {
    subscribed = new Set()
    shown = null
    try {
      await mdGreeksSetVisibility(source, false)
    } catch (failure) {
      console.warn(`${LOG} hide failed`, failure)
    }
  }

  async function leave(source: MarketDataSourceIdDto) {
    if (subscribed.size > 0) {
      try {
        await mdGreeksUnsubscribeSymbols({ source, symbols: [...subscribed] })
      } catch (failure) {
        console.warn(`${LOG} unsubscribe failed`, failure)
      }
    }
    await hide(source)
  }

  async function sync(
    source: MarketDataSourceIdDto | null,
    symbols: readonly string[],
    visible: boolean,
  ) {
    if (shown !== null && (source === null || !sameSource(shown, source))) await leave(shown)
    const wanted = new Set(symbols)
    if (source === null || !visible || wanted.size === 0) {
      if (shown !== null) await hide(shown)
      return
    }
    if (shown === null) {
      try {
        await mdGreeksSetVisibility(source, true)
      } catch (failure) {
        console.warn(`${LOG} show failed`, failure)
        return
      }
      shown = source
    }
    const gone = [...subscribed].filter((symbol) => !wanted.has(symbol))
    if (gone.length > 0) {
      try {
        await mdGreeksUnsubscribeSymbols({ source, symbols: gone })
        for (const symbol of gone) subscribed.delete(symbol)
      } catch (failure) {
        console.warn(`${LOG} unsubscribe failed`, failure)
      }
    }
    const joined = [...wanted].filter((symbol) => !subscribed.has(symbol))
    if (joined.length > 0) {
      try {
        await mdGreeksSubscribeSymbols({ source, symbols: joined })
        for (const symbol of joined) subscribed.add(symbol)
      } catch (failure) {
        console.warn(`${LOG} subscribe failed`, failure)
      }
    }
  }

  watch(
    [options.source, options.symbols, options.visible],
    ([source, symbols, visible]) => {
      const copy = source === null ? null : { ...source }
      const list = [...symbols]
      void chain.run(() => sync(copy, list, visible))
    },
    { immediate: true, deep: true },
  )

  onScopeDispose(() => {
    void chain.run(async () => {
      if (shown !== null) await hide(shown)
    })
  })

  /** Resolves once every call queued so far has answered. */
  function settled(): Promise<void> {
    return chain.run(async () => {})
  }

  return { settled }
}
