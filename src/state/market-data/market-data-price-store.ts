// The window's latest price and price decimals per contract, as pushed on "trade:md:price" and
// "trade:md:price-metadata" and read by a panel that opens after prices started flowing. Of the
// decimals the largest seen per contract is kept: the back end only ever raises them, so a
// snapshot read before a push that raised them never lowers them again. A change of market-data
// providers empties both and drops every tick taken before it (ProviderChangeWatermark).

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

  function raise(contractId: string, count: number): boolean {
    const held = decimals.value.get(contractId)
    if (held !== undefined && held >= count) return false
    decimals.value.set(contractId, count)
    return true
  }

  function applyDecimals(metadata: MarketDataPriceMetadata): void {
    if (raise(metadata.contract_id, metadata.price_decimals)) triggerRef(decimals)
  }

  /** The back end's decimals of every contract it knows them for (`md_price_decimals_snapshot`). */
  function applyDecimalsSnapshot(snapshot: Readonly<Record<string, number>>): void {
    let raised = false
    for (const [contractId, count] of Object.entries(snapshot))
      if (Number.isInteger(count) && count >= 0) raised = raise(contractId, count) || raised
    if (raised) triggerRef(decimals)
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
    applyDecimalsSnapshot,
    noteProviderChange,
    priceOf,
    decimalsOf,
    changedAtMs: () => watermark.changedAtMs,
  }
})
