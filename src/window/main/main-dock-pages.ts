// Main's dock pages: the sidebar entries whose key is a dock layout key, each with the panels it
// starts with where the workspace stores no layout for it (a workspace seeded by this program has
// one for each of them). The panels' titles follow the user's language through their preset key.
import type { DockviewPanelDto } from '@/shared/events.generated'
import { WORKSPACE_PRESET_TITLE_KEY } from '@/dockview/layout-normalize'
import { registerShellMenuEntries } from '@/window/shell/shell-menu-registry'

export interface MainDockPage {
  key: string
  /** The i18n key of its menu entry. */
  titleKey: string
  panels: readonly DockviewPanelDto[]
}

function panel(id: string, component: string, title: string, titleKey: string): DockviewPanelDto {
  return { id, title, component, params: { [WORKSPACE_PRESET_TITLE_KEY]: titleKey } }
}

const watchlist = panel('watchlist', 'watchlist', 'Watchlist', 'menu.watchlist')
const orderEntry = panel('order-entry', 'orderpanel', 'Order Entry', 'menu.orderEntry')
const orders = panel('orders', 'orders', 'Orders', 'menu.orders')
const positions = panel('positions', 'positions', 'Positions', 'menu.positions')
const trades = panel('trades', 'trades', 'Trade Fills', 'menu.trades')

export const MAIN_DOCK_PAGES: readonly MainDockPage[] = [
  {
    key: 'dashboard',
    titleKey: 'menu.dashboard',
    panels: [watchlist, orderEntry, orders, positions, trades],
  },
  { key: 'order-entry', titleKey: 'menu.orderEntry', panels: [orderEntry] },
  { key: 'orders', titleKey: 'menu.orders', panels: [orders] },
  { key: 'trades', titleKey: 'menu.trades', panels: [trades] },
  { key: 'positions', titleKey: 'menu.positions', panels: [positions] },
  {
    key: 'market-depth',
    titleKey: 'menu.marketDepth',
    panels: [panel('market-depth', 'dompanel', 'Market Depth', 'menu.marketDepth')],
  },
  {
    key: 'options',
    titleKey: 'menu.options',
    panels: [panel('options', 'options', 'Options', 'menu.options')],
  },
  {
    key: 'iv-surface',
    titleKey: 'menu.ivSurface',
    panels: [panel('iv-surface', 'ivsurface', 'IV Surface', 'menu.ivSurface')],
  },
  {
    key: 'options-payoff',
    titleKey: 'menu.optionsPayoff',
    panels: [panel('options-payoff', 'optionspayoff', 'Options Payoff', 'menu.optionsPayoff')],
  },
]

export function mainDockPage(key: string | null): MainDockPage | undefined {
  return MAIN_DOCK_PAGES.find((page) => page.key === key)
}

/** Puts the dock pages into Main's menu (their page is MainView's dock view); a second call adds nothing. */
export function registerMainDockPages(): void {
  registerShellMenuEntries(
    'main',
    MAIN_DOCK_PAGES.map(({ key, titleKey }) => ({ key, titleKey })),
  )
}
