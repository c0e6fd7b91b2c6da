// The options payoff panel in the dock panel registry, its code loaded when a layout first shows
// it (the charting library later still, when its chart first draws).
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { OPTIONS_PAYOFF_UI_TYPE } from './ui-state'

export function registerOptionsPayoffPanel(): void {
  registerDockPanel(
    OPTIONS_PAYOFF_UI_TYPE,
    defineAsyncComponent(() => import('./OptionsPayoffPanel.vue')),
  )
}
