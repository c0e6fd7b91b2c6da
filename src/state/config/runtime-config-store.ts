// The runtime configuration the back end runs with, for every window: read once when the window
// opens and again whenever the adapter instances change (in the desktop shell), its failure kept
// as a text the page can show while the last configuration read stays in place.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isApiError, localizeApiError } from '@/error'
import { ADAPTER_MANAGEMENT_CHANGED_EVENT, type RuntimeConfig } from '@/shared/events.generated'
import { listen } from '@/shell'
import { RuntimeConfigService } from './runtime_config_service'
import { UiSnapshotCoordinator } from './ui-snapshot-coordinator'

export const DEFAULT_PRODUCT_NAME = 'Ozmira Halvo'
export const DEFAULT_BRAND_NAME = 'Ozmira'

function failureText(failure: unknown): string {
  if (isApiError(failure)) return localizeApiError(failure).content
  return failure instanceof Error ? failure.message : String(failure)
}

/** Distinct adapter types of the configuration's instances, trimmed and lower-cased. */
export function getConfiguredAdapterTypes(config: RuntimeConfig | null): string[] {
  const types = new Set<string>()
  for (const instance of config?.adapter_instances ?? [])
    types.add(instance.adapter_type.trim().toLowerCase())
  return [...types]
}

export function hasConfiguredAdapter(config: RuntimeConfig | null, type: string): boolean {
  return getConfiguredAdapterTypes(config).includes(type.trim().toLowerCase())
}

/** Strategy contracts are a VKM feature. */
export function supportsStrategyContracts(config: RuntimeConfig | null): boolean {
  return hasConfiguredAdapter(config, 'vkm')
}

export const useRuntimeConfigStore = defineStore('runtime-config', () => {
  const manifest = ref<RuntimeConfig | null>(null)
  const error = ref('')
  let disposed = false
  let readCount = 0
  let stopListening: (() => void) | undefined
  let started = false

  const coordinator = new UiSnapshotCoordinator<RuntimeConfig>({
    read: () => RuntimeConfigService.fetchManifest(),
    apply: (config) => {
      manifest.value = config
    },
  })

  const loading = computed(() => coordinator.loading.value)
  const loaded = computed(() => manifest.value !== null)
  const productName = computed(() => manifest.value?.brand.product_name ?? DEFAULT_PRODUCT_NAME)
  const brandName = computed(() => manifest.value?.brand.name ?? DEFAULT_BRAND_NAME)
  const brandLogo = computed(() => manifest.value?.brand.logo ?? '')

  /** Reads the configuration unless one is held and `force` is false; rejects with a failure. */
  async function load(force = false): Promise<void> {
    if (disposed || (manifest.value !== null && !force)) return
    error.value = ''
    readCount += 1
    const read = readCount
    try {
      await coordinator.refresh(force)
    } catch (failure) {
      if (read === readCount) error.value = failureText(failure)
      throw failure
    }
  }

  /** Follows changes of the adapter instances (once), then loads. */
  function start(): Promise<void> {
    if (!started && !disposed) {
      started = true
      stopListening = listen(ADAPTER_MANAGEMENT_CHANGED_EVENT, () => {
        load(true).catch(() => undefined)
      })
    }
    return load()
  }

  function isFeatureEnabled(key: string): boolean {
    return manifest.value?.features[key]?.available === true
  }

  function clearError(): void {
    error.value = ''
  }

  function dispose(): void {
    disposed = true
    stopListening?.()
    stopListening = undefined
    coordinator.dispose()
  }

  return {
    manifest,
    loading,
    error,
    loaded,
    productName,
    brandName,
    brandLogo,
    load,
    start,
    isFeatureEnabled,
    supportsStrategyContracts: () => supportsStrategyContracts(manifest.value),
    getConfiguredAdapterTypes: () => getConfiguredAdapterTypes(manifest.value),
    hasConfiguredAdapter: (type: string) => hasConfiguredAdapter(manifest.value, type),
    clearError,
    dispose,
  }
})
