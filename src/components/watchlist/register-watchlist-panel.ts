// The watchlist in the dock panel registry, its code loaded when a layout first shows it.
import { defineAsyncComponent } from 'vue'
import { registerDockPanel } from '@/dockview/panel-registry'
import { WATCHLIST_PANEL_KEY } from './watchlist-panel-key'

export function registerWatchlistPanel(): void {
  registerDockPanel(
    WATCHLIST_PANEL_KEY,
    defineAsyncComponent(() => import('./WatchlistPanel.vue')),
  )
}
