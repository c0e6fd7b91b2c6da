import { bootstrapApp } from '@/bootstrap/app'
import { ensureAppSettingsBootstrap } from '@/state/settings/app-settings-store'

// The settings are refreshed before the application mounts, so its stores start from them.
void ensureAppSettingsBootstrap().finally(() => bootstrapApp('#app'))
