// The price-monitor entries of a row's context menu for a contract: none for a text that is no
// contract symbol, else "Add price monitor", which opens a monitoring window for the contract.
// Until the monitoring rules are held in the page no rule is known to cover a contract, so the
// entry is never "Edit price monitors".
import type { GridRowAction } from '@/components/grid/grid-row-actions'
import { isContractSymbol } from '@/application/instruments/contract-symbol'
import { openMonitoringWindow } from '@/window/window-openers'

type Translate = (key: string) => string

export function usePriceMonitorContextActions(): (
  contractId: string,
  t: Translate,
) => GridRowAction[] {
  return (contractId, t) => {
    const contract = contractId.trim()
    if (!isContractSymbol(contract)) return []
    return [
      {
        key: 'price-monitor-add',
        label: t('priceMonitor.add'),
        run: async () => {
          try {
            await openMonitoringWindow(contract)
          } catch (failure) {
            console.warn('[PriceMonitor] monitoring window did not open', failure)
          }
        },
      },
    ]
  }
}
