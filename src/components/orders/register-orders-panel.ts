// The orders panel in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { ORDERS_PANEL_KEY } from './orders-panel-key'

export function registerOrdersPanel(): void {
  registerDockPanel(
    ORDERS_PANEL_KEY,
    defineAsyncComponent(() => import('./OrdersPanel.vue')),
  )
}
