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

  /**
   * The book a panel read when it opened, taken only while no book of its contract has been
   * pushed: a read answered late never replaces a newer pushed book.
   */
  function applySnapshot(book: MarketDataDomPrice | null): void {
    if (book === null || books.value.has(book.contract_id)) return
    applyBooks([book])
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
    applySnapshot,
    noteProviderChange,
    bookOf,
    changedAtMs: () => watermark.changedAtMs,
  }
})
