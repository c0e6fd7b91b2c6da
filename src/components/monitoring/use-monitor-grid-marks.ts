// What monitoring adds to a list grid of contracts: the alert mark on the rows whose contract has
// an active alert (a row class; when the set changes only the rows whose contract entered or left
// it are redrawn), the contract cell's type buttons (`MonitorContractCell`) and the row menu's
// price-monitor entry with "Reset alert" while the row's contract is active. The grid's panel
// holds the window's monitoring store while it is mounted.
import type { GridApi, IRowNode, RowClassParams } from 'ag-grid-community'
import { watch } from 'vue'
import { usePriceMonitorContextActions } from '@/application/monitoring/use-price-monitor-context-actions'
import type { GridRowAction } from '@/components/grid/grid-row-actions'
import { useMonitorStore } from '@/state/monitoring/monitorStore'
import './monitor-marks.css'

type Translate = (key: string) => string

export const MONITOR_ALERT_ROW_CLASS = 'monitor-alert-row'

/** The contracts in one set and not the other. */
export function changedContracts(
  next: ReadonlySet<string>,
  previous: ReadonlySet<string> | undefined,
): Set<string> {
  const changed = new Set<string>()
  for (const contract of next) if (!previous?.has(contract)) changed.add(contract)
  for (const contract of previous ?? []) if (!next.has(contract)) changed.add(contract)
  return changed
}

export function useMonitorGridMarks<T>(symbolOf: (row: T) => string) {
  const store = useMonitorStore()
  // Holds the store while the panel is mounted.
  const priceMonitorActions = usePriceMonitorContextActions()

  let api: GridApi<T> | undefined
  const isActive = (row: T | undefined) =>
    row !== undefined && store.activeContracts.has(symbolOf(row).trim())

  const rowClassRules = {
    [MONITOR_ALERT_ROW_CLASS]: (params: RowClassParams<T>) => isActive(params.data),
  }

  watch(
    () => store.activeContracts,
    (next, previous) => {
      const changed = changedContracts(next, previous)
      if (api === undefined || api.isDestroyed() || changed.size === 0) return
      const rowNodes: IRowNode<T>[] = []
      api.forEachNode((node) => {
        if (node.data !== undefined && changed.has(symbolOf(node.data).trim())) rowNodes.push(node)
      })
      if (rowNodes.length > 0) api.redrawRows({ rowNodes })
    },
  )

  /** The row menu's monitoring entries for the row. */
  function rowActions(row: T, t: Translate): GridRowAction[] {
    const symbol = symbolOf(row).trim()
    const actions = priceMonitorActions(symbol, t)
    if (store.activeContracts.has(symbol))
      actions.push({
        key: 'monitor-reset-alert',
        label: t('monitoring.toolbar.resetAlert'),
        disabled: store.busy,
        run: async () => {
          try {
            await store.stopAlerts(symbol)
          } catch {
            // The command layer showed the refusal; nothing changed.
          }
        },
      })
    return actions
  }

  return {
    rowClassRules,
    rowActions,
    /** Hands the marks the grid they redraw. */
    attach(gridApi: GridApi<T>): void {
      api = gridApi
    },
  }
}
