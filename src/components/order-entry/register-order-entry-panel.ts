// The order entry panel in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { ORDER_ENTRY_PANEL_KEY } from './order-entry-panel-key'

export function registerOrderEntryPanel(): void {
  registerDockPanel(
    ORDER_ENTRY_PANEL_KEY,
    defineAsyncComponent(() => import('./OrderEntryPanel.vue')),
  )
}
