// The positions panel in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { POSITIONS_PANEL_KEY } from './positions-panel-key'

export function registerPositionsPanel(): void {
  registerDockPanel(
    POSITIONS_PANEL_KEY,
    defineAsyncComponent(() => import('./PositionsPanel.vue')),
  )
}
