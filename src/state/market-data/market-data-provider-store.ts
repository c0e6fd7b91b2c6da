// Which connection serves each product's market data and, for unmapped products, each adapter
// type's: the signed-in user's two provider tables, one copy per window. A choice names the
// provider it replaces, so that a choice made from an outdated view is refused by the back end
// instead of overwriting another window's.
//
// A failed change is never sent again: both copies are dropped and read afresh, so the next
// change quotes what the back end holds (the back end may have written it before failing).

import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { invokeCommand } from '@/api'
import type { ProductMarketDataProviderChange } from '@/shared/events.generated'
import { useAuthStore } from '@/state/auth/auth-store'

/** Adapter type to the chosen connection id. */
export type AdapterMarketDataProviders = Partial<Record<string, string>>
/** Product key to the chosen connection id. */
export type ProductMarketDataProviders = Partial<Record<string, string>>

/** One product's new provider (null: none), quoting the provider the user saw (null: none). */
export interface ProductProviderEdit {
  product: string
  expected: string | null
  provider: string | null
}

export const useMarketDataProviderStore = defineStore('market-data-providers', () => {
  const auth = useAuthStore()
  const providers = ref<AdapterMarketDataProviders>({})
  const products = ref<ProductMarketDataProviders>({})
  const loads = ref(0)
  const saves = ref(0)
  const loading = computed(() => loads.value > 0)
  const saving = computed(() => saves.value > 0)
  // Raised by every clear and every read: an answer is taken only while it is still the newest
  // word, so a read started before a session change or a failure never brings old tables back.
  let epoch = 0

  function clear(): void {
    epoch += 1
    providers.value = {}
    products.value = {}
  }

  // Both tables together, so that the two copies always come from one moment of one session. A
  // refused read leaves no choice shown and raises no notice: a change reports its own failure.
  async function load(): Promise<void> {
    const mine = ++epoch
    loads.value += 1
    try {
      const [adapters, byProduct] = await Promise.all([
        invokeCommand<'get_adapter_market_data_providers', AdapterMarketDataProviders>(
          'get_adapter_market_data_providers',
          {},
          { silent: true },
        ),
        invokeCommand<'get_product_market_data_providers', ProductMarketDataProviders>(
          'get_product_market_data_providers',
          {},
          { silent: true },
        ),
      ])
      if (mine !== epoch) return
      providers.value = adapters
      products.value = byProduct
    } catch (refusal) {
      if (mine === epoch) clear()
      throw refusal
    } finally {
      loads.value -= 1
    }
  }

  // One change at a time: a second one while another is being saved is not sent (the card
  // disables its boxes meanwhile); it resolves false.
  async function change<T>(send: () => Promise<T>, take: (reply: T) => void): Promise<boolean> {
    if (saves.value > 0) return false
    saves.value += 1
    try {
      const reply = await send()
      epoch += 1
      take(reply)
      return true
    } catch (refusal) {
      clear()
      await load().catch(() => undefined)
      throw refusal
    } finally {
      saves.value -= 1
    }
  }

  function choose(adapterType: string, connectionId: string): Promise<boolean> {
    return change(
      () =>
        invokeCommand<'set_adapter_market_data_provider', AdapterMarketDataProviders>(
          'set_adapter_market_data_provider',
          {
            adapter: adapterType,
            expected: providers.value[adapterType] ?? null,
            provider: connectionId,
          },
        ),
      (reply) => {
        providers.value = reply
      },
    )
  }

  function chooseProductProviders(edits: ProductProviderEdit[]): Promise<boolean> {
    return change(
      () =>
        invokeCommand<'set_product_market_data_providers', ProductMarketDataProviders>(
          'set_product_market_data_providers',
          { edits },
        ),
      (reply) => {
        products.value = reply
      },
    )
  }

  /** The back end's notice: the signed-in user's tables changed (in this window or another). */
  function noteProviderChange(change: ProductMarketDataProviderChange): void {
    if (!auth.isAuthenticated || change.username !== auth.username) return
    load().catch(() => undefined)
  }

  function providerFor(adapterType: string): string | undefined {
    return providers.value[adapterType]
  }

  function productProviderFor(product: string): string | undefined {
    return products.value[product]
  }

  // A new session never shows the previous user's tables; once signed in both are read.
  watch(
    () => auth.sessionGeneration,
    () => {
      clear()
      if (auth.isAuthenticated) load().catch(() => undefined)
    },
    { flush: 'sync' },
  )

  /** Reads both tables when signed in (called once per window at start). */
  function start(): void {
    if (auth.isAuthenticated) load().catch(() => undefined)
  }

  return {
    providers,
    products,
    loading,
    saving,
    load,
    choose,
    chooseProductProviders,
    noteProviderChange,
    providerFor,
    productProviderFor,
    start,
  }
})
