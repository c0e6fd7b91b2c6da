// Main's dock pages: the sidebar entries whose key is a dock layout key, each with the panels it
// starts with where the workspace stores no layout for it (a workspace seeded by this program has
// one for each of them). The panels' titles follow the user's language through their preset key.
import type { DockviewPanelDto } from '@/shared/events.generated'
import { ACCOUNTS_PANEL_KEY } from '@/components/accounts/accounts-panel-key'
import {
  HORIZONTAL_DOM_MENU_KEY,
  MARKET_DEPTH_PANEL_KEY,
} from '@/components/market-depth/market-depth-panel-key'
import { offersSettlementStatements } from '@/components/settlement/settlement-choices'
import {
  SETTLEMENT_STATEMENTS_MENU_KEY,
  SETTLEMENT_STATEMENTS_PANEL_KEY,
} from '@/components/settlement/settlement-panel-key'
import { SPREADER_BUILDER_PANEL_KEY } from '@/components/instruments/spreader-builder-panel-key'
import { WORKSPACE_PRESET_TITLE_KEY } from '@/dockview/layout-normalize'
import { useRuntimeConfigStore } from '@/state/config/runtime-config-store'
import { registerShellMenuEntries } from '@/window/shell/shell-menu-registry'

export interface MainDockPage {
  key: string
  /** The i18n key of its menu entry. */
  titleKey: string
  panels: readonly DockviewPanelDto[]
  /** Whether the page is offered now; always when absent. */
  offered?: () => boolean
}

function panel(id: string, component: string, title: string, titleKey: string): DockviewPanelDto {
  return { id, title, component, params: { [WORKSPACE_PRESET_TITLE_KEY]: titleKey } }
}

const watchlist = panel('watchlist', 'watchlist', 'Watchlist', 'menu.watchlist')
const orderEntry = panel('order-entry', 'orderpanel', 'Order Entry', 'menu.orderEntry')
const orders = panel('orders', 'orders', 'Orders', 'menu.orders')
const positions = panel('positions', 'positions', 'Positions', 'menu.positions')
const trades = panel('trade-fills-table', 'trades', 'Trade Fills', 'menu.trades')
const accounts = panel('accounts', ACCOUNTS_PANEL_KEY, 'Accounts', 'menu.accounts')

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
  { key: 'accounts', titleKey: 'menu.accounts', panels: [accounts] },
  {
    key: 'market-depth',
    titleKey: 'menu.marketDepth',
    panels: [panel('market-depth', MARKET_DEPTH_PANEL_KEY, 'Market Depth', 'menu.marketDepth')],
  },
  {
    // No workspace is seeded with this page: it starts with the ladder laid across.
    key: HORIZONTAL_DOM_MENU_KEY,
    titleKey: 'menu.horizontalDom',
    panels: [
      {
        ...panel(
          HORIZONTAL_DOM_MENU_KEY,
          MARKET_DEPTH_PANEL_KEY,
          'Horizontal DOM',
          'menu.horizontalDom',
        ),
        params: {
          [WORKSPACE_PRESET_TITLE_KEY]: 'menu.horizontalDom',
          orientation: 'horizontal',
        },
      },
    ],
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
  {
    key: SETTLEMENT_STATEMENTS_MENU_KEY,
    titleKey: 'menu.settlementStatements',
    panels: [
      panel(
        SETTLEMENT_STATEMENTS_MENU_KEY,
        SETTLEMENT_STATEMENTS_PANEL_KEY,
        'Settlement Statements',
        'menu.settlementStatements',
      ),
    ],
    // Only where a connection of a kind that keeps statements can be configured.
    offered: () => offersSettlementStatements(useRuntimeConfigStore().getConfiguredAdapterTypes()),
  },
  {
    key: 'spreader-builder',
    titleKey: 'menu.spreaderBuilder',
    panels: [
      panel(
        'spreader-builder',
        SPREADER_BUILDER_PANEL_KEY,
        'Spreader Builder',
        'menu.spreaderBuilder',
      ),
    ],
  },
]

export function mainDockPage(key: string | null): MainDockPage | undefined {
  return MAIN_DOCK_PAGES.find((page) => page.key === key)
}

/** Puts the dock pages into Main's menu (their page is MainView's dock view); a second call adds nothing. */
export function registerMainDockPages(): void {
  registerShellMenuEntries(
    'main',
    MAIN_DOCK_PAGES.map(({ key, titleKey, offered }) =>
      offered === undefined ? { key, titleKey } : { key, titleKey, offered },
    ),
  )
}
