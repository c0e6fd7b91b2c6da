// The depth ladder in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { MARKET_DEPTH_PANEL_KEY } from './market-depth-panel-key'

export function registerMarketDepthPanel(): void {
  registerDockPanel(
    MARKET_DEPTH_PANEL_KEY,
    defineAsyncComponent(() => import('./MarketDepthPanel.vue')),
  )
}
