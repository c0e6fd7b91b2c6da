// The accounts panel in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { ACCOUNTS_PANEL_KEY } from './accounts-panel-key'

export function registerAccountsPanel(): void {
  registerDockPanel(
    ACCOUNTS_PANEL_KEY,
    defineAsyncComponent(() => import('./AccountsPanel.vue')),
  )
}
