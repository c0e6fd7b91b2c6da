// The runtime configuration as the pages use it: every instance's connection id and adapter type
// trimmed and lower-cased, so that a hand-edited configuration file ("VKM ", "Cqg") is read the
// way the back end reads it.

import type { RuntimeConfig } from '@/shared/events.generated'
import { getRuntimeConfig } from './runtime_config_cm'

export function normaliseRuntimeConfig(config: RuntimeConfig): RuntimeConfig {
  return {
    ...config,
    adapter_instances: config.adapter_instances.map((instance) => ({
      ...instance,
      connection_id: instance.connection_id.trim().toLowerCase(),
      adapter_type: instance.adapter_type.trim().toLowerCase(),
    })),
  }
}

export const RuntimeConfigService = {
  async fetchManifest(): Promise<RuntimeConfig> {
    return normaliseRuntimeConfig(await getRuntimeConfig())
  },
}
