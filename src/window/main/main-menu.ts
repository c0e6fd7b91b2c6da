// The entries of Main's sidebar that are built so far, each with the page it shows: the dock pages
// first (the first entry is where a window without a stored shell starts), then the others.
import { registerAccountsPanel } from '@/components/accounts/register-accounts-panel'
import { registerRollbackSettingsCard } from '@/components/app-update/register-rollback-settings-card'
import { registerMarketDepthPanel } from '@/components/market-depth/register-market-depth-panel'
import { registerOptionsPayoffPanel } from '@/components/options/payoff/register-options-payoff-panel'
import { registerSpreaderBuilderPanel } from '@/components/instruments/register-spreader-builder-panel'
import { registerOrderEntryPanel } from '@/components/order-entry/register-order-entry-panel'
import { registerOrdersPanel } from '@/components/orders/register-orders-panel'
import { registerPositionsPanel } from '@/components/positions/register-positions-panel'
import { registerSettlementPanel } from '@/components/settlement/register-settlement-panel'
import { MONITORING_MENU_KEY } from '@/components/monitoring/monitor-panel-key'
import { registerMonitoringSettingsCard } from '@/components/monitoring/register-monitoring-settings-card'
import { registerTradeFillsPanel } from '@/components/trades/register-trade-fills-panel'
import { registerWatchlistPanel } from '@/components/watchlist/register-watchlist-panel'
import { USER_GUIDES_MENU_KEY } from '@/components/user-guides/user-guide-navigation'
import { registerShellMenuEntries } from '@/window/shell/shell-menu-registry'
import { registerMainDockPages } from './main-dock-pages'

export const ADAPTER_MANAGEMENT_MENU_KEY = 'adapter-management'
export const PRODUCT_CATALOG_MENU_KEY = 'product-catalog'
export { MONITORING_MENU_KEY }
export const SETTINGS_MENU_KEY = 'settings'
export const STATS_MENU_KEY = 'stats'
export { USER_GUIDES_MENU_KEY }

export function registerMainMenu(): void {
  registerMainDockPages()
  registerMonitoringSettingsCard()
  registerRollbackSettingsCard()
  registerAccountsPanel()
  registerMarketDepthPanel()
  registerOptionsPayoffPanel()
  registerOrderEntryPanel()
  registerOrdersPanel()
  registerPositionsPanel()
  registerSettlementPanel()
  registerSpreaderBuilderPanel()
  registerTradeFillsPanel()
  registerWatchlistPanel()
  registerShellMenuEntries('main', [
    {
      key: ADAPTER_MANAGEMENT_MENU_KEY,
      titleKey: 'adapterManagement.title',
      page: () => import('@/components/settings/adapter-management/AdapterManagementCard.vue'),
    },
    {
      key: PRODUCT_CATALOG_MENU_KEY,
      titleKey: 'productCatalog.title',
      page: () => import('@/components/settings/product-catalog/ProductCatalogCard.vue'),
    },
    {
      key: MONITORING_MENU_KEY,
      titleKey: 'menu.monitoring',
      page: () => import('@/components/monitoring/MonitorPanel.vue'),
    },
    {
      key: SETTINGS_MENU_KEY,
      titleKey: 'menu.settings',
      page: () => import('@/components/settings/SettingsView.vue'),
    },
    {
      key: USER_GUIDES_MENU_KEY,
      titleKey: 'menu.userGuides',
      page: () => import('@/components/user-guides/UserGuidesCard.vue'),
    },
    {
      key: STATS_MENU_KEY,
      titleKey: 'menu.stats',
      page: () => import('@/components/latency/LatencyMonitor.vue'),
    },
  ])
}
