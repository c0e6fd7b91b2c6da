// The runtime configuration the back end runs with (`get_runtime_config`): loaded once per page,
// its failure kept as a text the page can show.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invokeCommand } from '@/api'
import { isApiError, localizeApiError } from '@/error'
import type { RuntimeConfig } from '@/shared/events.generated'

export const DEFAULT_PRODUCT_NAME = 'Ozmira Halvo'

function failureText(failure: unknown): string {
  if (isApiError(failure)) return localizeApiError(failure).content
  return failure instanceof Error ? failure.message : String(failure)
}

export const useRuntimeConfigStore = defineStore('runtimeConfig', () => {
  const config = ref<RuntimeConfig | null>(null)
  const loading = ref(false)
  const error = ref('')
  const loaded = computed(() => config.value !== null)
  const productName = computed(() => config.value?.brand.product_name ?? DEFAULT_PRODUCT_NAME)

  async function load(): Promise<void> {
    loading.value = true
    try {
      config.value = await invokeCommand<'get_runtime_config', RuntimeConfig>(
        'get_runtime_config',
        {},
        { silent: true },
      )
      error.value = ''
    } catch (failure) {
      error.value = failureText(failure)
      throw failure
    } finally {
      loading.value = false
    }
  }

  function clearError(): void {
    error.value = ''
  }

  return { config, loading, error, loaded, productName, load, clearError }
})
