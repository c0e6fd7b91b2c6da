// The trade fills panel in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { TRADE_FILLS_PANEL_KEY } from './trade-fills-panel-key'

export function registerTradeFillsPanel(): void {
  registerDockPanel(
    TRADE_FILLS_PANEL_KEY,
    defineAsyncComponent(() => import('./TradeFillsPanel.vue')),
  )
}
