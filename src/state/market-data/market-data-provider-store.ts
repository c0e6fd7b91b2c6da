// Which connection serves the market data of unmapped products, per adapter type. A choice names
// the provider it replaces, so that a choice made from an outdated view is refused by the back end
// instead of overwriting another window's.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invokeCommand } from '@/api'

/** Adapter type to the chosen connection id. */
export type AdapterMarketDataProviders = Partial<Record<string, string>>

export const useMarketDataProviderStore = defineStore('market-data-providers', () => {
  const providers = ref<AdapterMarketDataProviders>({})
  const loads = ref(0)
  const saves = ref(0)
  const loading = computed(() => loads.value > 0)
  const saving = computed(() => saves.value > 0)

  // A read the back end refuses leaves no choice shown and raises no notice: the card reads the
  // choices each time it opens, and a choice itself reports its failure.
  async function load(): Promise<void> {
    loads.value += 1
    try {
      providers.value = await invokeCommand<
        'get_adapter_market_data_providers',
        AdapterMarketDataProviders
      >('get_adapter_market_data_providers', {}, { silent: true })
    } finally {
      loads.value -= 1
    }
  }

  // A failed choice (made from an outdated view, say) is never sent again: the choices shown are
  // dropped and read afresh, so the next choice quotes what the back end holds.
  async function choose(adapterType: string, connectionId: string): Promise<void> {
    saves.value += 1
    try {
      providers.value = await invokeCommand<
        'set_adapter_market_data_provider',
        AdapterMarketDataProviders
      >('set_adapter_market_data_provider', {
        adapter: adapterType,
        expected: providers.value[adapterType] ?? null,
        provider: connectionId,
      })
    } catch (refusal) {
      providers.value = {}
      await load().catch(() => undefined)
      throw refusal
    } finally {
      saves.value -= 1
    }
  }

  function providerFor(adapterType: string): string | undefined {
    return providers.value[adapterType]
  }

  return { providers, loading, saving, load, choose, providerFor }
})
