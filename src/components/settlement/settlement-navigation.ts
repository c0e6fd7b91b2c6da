// A request to show one account's settlement statement (the adapter card's shortcut): kept for
// the window until the statements panel has selected that account, and the window's shell
// brought to the statements page. One request per window; a later one replaces it.
import { readonly, shallowRef, type DeepReadonly, type Ref } from 'vue'
import { useWindowShellStore } from '@/window/shell/use-window-shell'
import { SETTLEMENT_STATEMENTS_MENU_KEY } from './settlement-panel-key'

export interface RequestedSettlement {
  connectionId: string
  accountId: string
}

const requested = shallowRef<RequestedSettlement | null>(null)

/** Asks for the account's statement; nothing when either id is empty. */
export function requestSettlementOpen(connectionId: string, accountId: string): void {
  if (connectionId === '' || accountId === '') return
  requested.value = { connectionId, accountId }
  useWindowShellStore().setActiveMenu(SETTLEMENT_STATEMENTS_MENU_KEY)
}

export function useRequestedSettlement(): DeepReadonly<Ref<RequestedSettlement | null>> {
  return readonly(requested)
}

export function clearRequestedSettlement(): void {
  requested.value = null
}
