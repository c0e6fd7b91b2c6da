// The settlement statements panel in the dock panel registry, its code loaded when a layout
// first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { SETTLEMENT_STATEMENTS_PANEL_KEY } from './settlement-panel-key'

export function registerSettlementPanel(): void {
  registerDockPanel(
    SETTLEMENT_STATEMENTS_PANEL_KEY,
    defineAsyncComponent(() => import('./SettlementStatementsPanel.vue')),
  )
}
