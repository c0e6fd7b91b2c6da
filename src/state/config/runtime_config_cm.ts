// The runtime configuration command as the page invokes it. The caller reports a failure its own
// way (the Login page shows it in place), so the wrapper raises no notification.

import { invokeCommand } from '@/api'
import type { RuntimeConfig } from '@/shared/events.generated'

export function getRuntimeConfig(): Promise<RuntimeConfig> {
  return invokeCommand<'get_runtime_config', RuntimeConfig>(
    'get_runtime_config',
    {},
    { silent: true },
  )
}
