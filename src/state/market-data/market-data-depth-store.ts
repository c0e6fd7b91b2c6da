// The window's latest depth book per contract, as pushed on "trade:md:dom". A change of
// market-data providers empties it and drops every book taken before it
// (ProviderChangeWatermark).

import { defineStore } from 'pinia'
import { shallowRef, triggerRef } from 'vue'
import type { MarketDataDomPrice, ProductMarketDataProviderChange } from '@/shared/events.generated'
import { ProviderChangeWatermark } from './provider-change-watermark'

export const useMarketDataDepthStore = defineStore('market-data-depth', () => {
  const books = shallowRef(new Map<string, MarketDataDomPrice>())
  const watermark = new ProviderChangeWatermark()

  function applyBooks(batch: readonly MarketDataDomPrice[]): void {
    const admitted = watermark.admitted(batch)
    if (admitted.length === 0) return
    for (const book of admitted) books.value.set(book.contract_id, book)
    triggerRef(books)
  }

  function noteProviderChange(change: ProductMarketDataProviderChange): void {
    watermark.note(change)
    books.value = new Map()
  }

  function bookOf(contractId: string): MarketDataDomPrice | undefined {
    return books.value.get(contractId)
  }

  return {
    books,
    applyBooks,
    noteProviderChange,
    bookOf,
    changedAtMs: () => watermark.changedAtMs,
  }
})
