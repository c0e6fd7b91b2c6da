// The Recovery card in the Settings view's place for it, its code loaded when the view shows it.
import { defineAsyncComponent } from 'vue'
import { registerSettingsCard } from '@/components/settings/settings-card-slots'

export function registerRollbackSettingsCard(): void {
  registerSettingsCard(
    'rollback',
    defineAsyncComponent(() => import('./RollbackSettingsCard.vue')),
  )
}
