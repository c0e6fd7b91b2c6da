// The window's market-data pushes into the price and depth stores: prices, price decimals, depth
// books, and the notice that the market-data providers changed, which both stores take and which
// makes the provider tables' store read the signed-in user's tables again.

import type { Pinia } from 'pinia'
import { listenAppEvent } from '@/api/app-events'
import { listen } from '@/shell'
import type { ProductMarketDataProviderChange, WsEvent } from '@/shared/events.generated'
import { useMarketDataDepthStore } from './market-data-depth-store'
import { useMarketDataPriceStore } from './market-data-price-store'
import { useMarketDataProviderStore } from './market-data-provider-store'

export const PROVIDERS_CHANGED_EVENT = 'halvo-market-data-providers-changed'
export const PRICE_TOPIC = 'trade:md:price'
export const PRICE_METADATA_TOPIC = 'trade:md:price-metadata'
export const DEPTH_TOPIC = 'trade:md:dom'

/** Starts listening; the returned function stops. */
export function listenMarketData(pinia?: Pinia): () => void {
  const prices = useMarketDataPriceStore(pinia)
  const depth = useMarketDataDepthStore(pinia)
  const providerTables = useMarketDataProviderStore(pinia)
  providerTables.start()
  const stops = [
    listen<ProductMarketDataProviderChange>(PROVIDERS_CHANGED_EVENT, ({ payload }) => {
      prices.noteProviderChange(payload)
      depth.noteProviderChange(payload)
      providerTables.noteProviderChange(payload)
    }),
    listenAppEvent<WsEvent>(PRICE_TOPIC, (payload) => {
      if (payload.kind === 'trade-md-price-update') prices.applyPrices([payload.mdp])
    }),
    listen<WsEvent>(PRICE_METADATA_TOPIC, ({ payload }) => {
      if (payload.kind === 'trade-md-price-metadata-update') prices.applyDecimals(payload.metadata)
    }),
    listenAppEvent<WsEvent>(DEPTH_TOPIC, (payload) => {
      if (payload.kind === 'trade-md-dom-price-update') depth.applyBooks([payload.dom])
    }),
  ]
  return () => {
    for (const stop of stops) stop?.()
  }
}
