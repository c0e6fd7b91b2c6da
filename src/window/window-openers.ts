// The windows a panel opens for the user: market depth popups, monitoring windows and the strategy
// contract editor, each a complete request for `WindowService`. Dock popups join the opener's
// linked group when the settings say popups are linked automatically.
import { isContractSymbol } from '@/application/instruments/contract-symbol'
import { MARKET_DEPTH_PANEL_KEY } from '@/components/market-depth/market-depth-panel-key'
import { readAppSettingsBootstrap } from '@/bootstrap/window'
import { i18n } from '@/i18n'
import type { DockviewPanelDto, WindowShellSnapshotDto } from '@/shared/events.generated'
import { WindowService } from './window-service'

export const MARKET_DEPTH_LAYOUT_KEY = 'market-depth'
export const MARKET_DEPTH_COMPONENT = MARKET_DEPTH_PANEL_KEY
export const MARKET_DEPTH_WINDOW_WIDTH = 420
export const MARKET_DEPTH_WINDOW_HEIGHT = 820
export const MONITORING_WINDOW_WIDTH = 960
export const MONITORING_WINDOW_HEIGHT = 700
export const STRATEGY_EDITOR_WIDTH = 1200
export const STRATEGY_EDITOR_HEIGHT = 900
const DEFAULT_TAB_COMPONENT = 'EditableTab'
const SINGLE_GROUP_ID = '1'

/** Whether popups start in their opener's linked group: the setting, on unless set off. */
export function autoLinkPopupWindows(): boolean {
  return readAppSettingsBootstrap()?.autoLinkPopupWindows !== false
}

/** The shell a dock popup starts with: no sidebar, collapsed, in the opener's group when linked. */
export function buildPopupWindowShellLayout(
  openerGroupId: string | null | undefined,
): WindowShellSnapshotDto {
  const group = openerGroupId?.trim()
  return {
    activeMenu: null,
    collapsed: true,
    showSidebar: false,
    linkedGroupId: autoLinkPopupWindows() && group ? group : null,
  }
}

/** A dock layout of one group holding one panel, the group as large as the window. */
export function singlePanelLayout(
  panel: DockviewPanelDto & { tabComponent?: string },
  width: number,
  height: number,
): Record<string, unknown> {
  return {
    activeGroup: SINGLE_GROUP_ID,
    grid: {
      width,
      height,
      orientation: 'HORIZONTAL',
      root: {
        type: 'branch',
        size: height,
        data: [
          {
            type: 'leaf',
            size: width,
            data: { id: SINGLE_GROUP_ID, views: [panel.id], activeView: panel.id },
          },
        ],
      },
    },
    panels: {
      [panel.id]: {
        id: panel.id,
        contentComponent: panel.component,
        tabComponent: panel.tabComponent ?? DEFAULT_TAB_COMPONENT,
        title: panel.title,
        params: panel.params ?? undefined,
      },
    },
  }
}

/** A Market Depth pop-up's title: its ladder's instrument, or none. */
export function marketDepthTitle(instrument: string | null): string {
  return instrument === null
    ? i18n.global.t('watchlistPanel.marketDepthTitle')
    : i18n.global.t('watchlistPanel.marketDepthTitleWithInstrument', { instrument })
}

/**
 * One market depth popup per instrument, opened one after another (none given: one without an
 * instrument). Answers the labels, in order; a failed open stops the rest.
 */
export async function openMarketDepthWindows(
  instruments: readonly string[],
  openerGroupId: string | null = null,
  now: () => number = Date.now,
): Promise<string[]> {
  const wanted: (string | null)[] = instruments.length > 0 ? [...instruments] : [null]
  const stamp = now()
  const labels: string[] = []
  for (const [index, instrument] of wanted.entries()) {
    const title = marketDepthTitle(instrument)
    const panel: DockviewPanelDto = {
      id: MARKET_DEPTH_LAYOUT_KEY,
      title,
      component: MARKET_DEPTH_COMPONENT,
      params: instrument === null ? null : { contractId: instrument },
    }
    const suffix = wanted.length > 1 ? `-${index + 1}` : ''
    labels.push(
      await WindowService.openWindow({
        label: `market-depth-${stamp}${suffix}`,
        title,
        url: `/popup?layoutKey=${MARKET_DEPTH_LAYOUT_KEY}`,
        width: MARKET_DEPTH_WINDOW_WIDTH,
        height: MARKET_DEPTH_WINDOW_HEIGHT,
        dockviewLayouts: {
          [MARKET_DEPTH_LAYOUT_KEY]: singlePanelLayout(
            panel,
            MARKET_DEPTH_WINDOW_WIDTH,
            MARKET_DEPTH_WINDOW_HEIGHT,
          ),
        },
        dockviewPanels: { [MARKET_DEPTH_LAYOUT_KEY]: [panel] },
        windowShellLayout: buildPopupWindowShellLayout(openerGroupId),
        persistWorkspace: true,
      }),
    )
  }
  return labels
}

/**
 * A monitoring window for the contract, titled as the caller says, on the category when one is
 * given; nothing is opened, and null answered, when the trimmed text is not a contract symbol.
 * Monitoring windows are not kept in the workspace. A failure to open is the window command's to
 * show.
 */
export async function openMonitorWindow(
  contract: string,
  title: string,
  category?: string | null,
): Promise<string | null> {
  const symbol = contract.trim()
  if (!isContractSymbol(symbol)) return null
  let url = `/monitoring?contract=${encodeURIComponent(symbol)}`
  if (category) url += `&type=${encodeURIComponent(category)}`
  return WindowService.openWindow({
    label: `monitor-${crypto.randomUUID()}`,
    title,
    url,
    width: MONITORING_WINDOW_WIDTH,
    height: MONITORING_WINDOW_HEIGHT,
    persistWorkspace: false,
  })
}

/** What the strategy contract editor opens on: a new contract, or one that exists. */
export type StrategyContractEditorQuery =
  | { mode: 'create'; outright?: string | null }
  | {
      mode: 'edit'
      contractName: string
      contractDate: string
      /** Set for a contract under monitoring. */
      monitoring?: { monitorRuleId?: string | null; monitorStGroup?: string | null } | null
    }

function editorSearch(query: StrategyContractEditorQuery): URLSearchParams {
  const search = new URLSearchParams({ mode: query.mode })
  if (query.mode === 'create') {
    if (query.outright) search.set('outright', query.outright)
    return search
  }
  search.set('contractName', query.contractName)
  search.set('contractDate', query.contractDate)
  if (query.monitoring) {
    search.set('monitoring', 'true')
    if (query.monitoring.monitorRuleId) search.set('monitorRuleId', query.monitoring.monitorRuleId)
    if (query.monitoring.monitorStGroup)
      search.set('monitorStGroup', query.monitoring.monitorStGroup)
  }
  return search
}

/**
 * The strategy contract editor in a window of its own, not kept in the workspace; titled by its
 * mode unless the caller names it.
 */
export function openStrategyContractEditor(
  query: StrategyContractEditorQuery,
  windowTitle?: string,
): Promise<string> {
  const title =
    windowTitle ??
    (query.mode === 'create'
      ? i18n.global.t('strategyContractEditor.createTitle')
      : i18n.global.t('strategyContractEditor.editTitle', {
          contract: `${query.contractName} ${query.contractDate}`,
        }))
  return WindowService.openWindow({
    label: `strategy-contract-editor-${crypto.randomUUID()}`,
    title,
    url: `/strategy-contract-editor?${editorSearch(query).toString()}`,
    width: STRATEGY_EDITOR_WIDTH,
    height: STRATEGY_EDITOR_HEIGHT,
    persistWorkspace: false,
  })
}
