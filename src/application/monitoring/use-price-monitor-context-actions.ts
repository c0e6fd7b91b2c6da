// The price-monitor entry of a row's context menu for a contract: none for a text that is no
// contract symbol, else "Edit price monitors" when a rule is about the contract (by its label or a
// contract it watches; paused rules count) or "Add price monitor"; either opens a monitoring window
// for the contract, titled with the entry's label and the contract.
import type { GridRowAction } from '@/components/grid/grid-row-actions'
import { isContractSymbol } from '@/application/instruments/contract-symbol'
import { monitorRuleNamesContract } from '@/components/monitoring/monitorPresentation'
import { useMonitorStore } from '@/state/monitoring/monitorStore'
import { openMonitorWindow } from '@/window/window-openers'
import { onBeforeUnmount, onMounted } from 'vue'

type Translate = (key: string) => string

/** The window title of a monitoring window opened for a reason ("<reason> · <contract>"). */
export function monitorWindowTitle(reason: string, contract: string): string {
  return `${reason} · ${contract}`
}

export function priceMonitorContextActions(
  contractId: string,
  t: Translate,
  hasRules: (contract: string) => boolean,
): GridRowAction[] {
  const contract = contractId.trim()
  if (!isContractSymbol(contract)) return []
  const editing = hasRules(contract)
  const label = editing ? t('priceMonitor.edit') : t('priceMonitor.add')
  return [
    {
      key: editing ? 'price-monitor-edit' : 'price-monitor-add',
      label,
      run: async () => {
        try {
          await openMonitorWindow(contract, monitorWindowTitle(label, contract))
        } catch (failure) {
          console.warn('[PriceMonitor] monitoring window did not open', failure)
        }
      },
    },
  ]
}

/**
 * The same entries for a panel, the rules read from the window's monitoring store, which the
 * panel holds while it is mounted.
 */
export function usePriceMonitorContextActions(): (
  contractId: string,
  t: Translate,
) => GridRowAction[] {
  const store = useMonitorStore()
  let release: (() => void) | undefined
  onMounted(() => {
    release = store.acquire()
  })
  onBeforeUnmount(() => release?.())
  const hasRules = (contract: string) =>
    store.snapshot.rows.some((row) => monitorRuleNamesContract(row.rule, contract))
  return (contractId, t) => priceMonitorContextActions(contractId, t, hasRules)
}
