// The window's latest price and price decimals per contract, as pushed on "trade:md:price" and
// "trade:md:price-metadata". A change of market-data providers empties both and drops every tick
// taken before it (ProviderChangeWatermark).

import { defineStore } from 'pinia'
import { shallowRef, triggerRef } from 'vue'
import type {
  MarketDataPrice,
  MarketDataPriceMetadata,
  ProductMarketDataProviderChange,
} from '@/shared/events.generated'
import { ProviderChangeWatermark } from './provider-change-watermark'

export const useMarketDataPriceStore = defineStore('market-data-prices', () => {
  const prices = shallowRef(new Map<string, MarketDataPrice>())
  const decimals = shallowRef(new Map<string, number>())
  const watermark = new ProviderChangeWatermark()

  /** Keeps each contract's latest admitted tick of the batch. */
  function applyPrices(batch: readonly MarketDataPrice[]): void {
    const admitted = watermark.admitted(batch)
    if (admitted.length === 0) return
    for (const tick of admitted) prices.value.set(tick.contract_id, tick)
    triggerRef(prices)
  }

  function applyDecimals(metadata: MarketDataPriceMetadata): void {
    decimals.value.set(metadata.contract_id, metadata.price_decimals)
    triggerRef(decimals)
  }

  function noteProviderChange(change: ProductMarketDataProviderChange): void {
    watermark.note(change)
    prices.value = new Map()
    decimals.value = new Map()
  }

  function priceOf(contractId: string): MarketDataPrice | undefined {
    return prices.value.get(contractId)
  }

  function decimalsOf(contractId: string): number | undefined {
    return decimals.value.get(contractId)
  }

  return {
    prices,
    decimals,
    applyPrices,
    applyDecimals,
    noteProviderChange,
    priceOf,
    decimalsOf,
    changedAtMs: () => watermark.changedAtMs,
  }
})
