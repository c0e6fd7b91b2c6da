// The Monitoring card in the Settings view's place for it, its code loaded when the view shows it.
import { defineAsyncComponent } from 'vue'
import { registerSettingsCard } from '@/components/settings/settings-card-slots'

export function registerMonitoringSettingsCard(): void {
  registerSettingsCard(
    'monitoring',
    defineAsyncComponent(() => import('./MonitoringSettingsCard.vue')),
  )
}
