// The strategy contract commands as the page invokes them. Each answers the committed list; a
// refusal is shown as a notification (unless the caller shows it its own way) and thrown on.
import { invokeCommand } from '@/api'
import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'

export interface StrategyContractCommandOptions {
  /** The caller shows the failure itself: no notification. */
  suppressErrorToast?: boolean
}

export interface StrategyContractUpdatePayload {
  originalContractName: string
  originalContractDate: string
  modifiedStrategyContract: StrategyContract
  expectedRevision: number
}

export function getStrategyContracts({
  force = false,
}: { force?: boolean } = {}): Promise<StrategyContractList> {
  return invokeCommand<'strategy_contract_list', StrategyContractList>('strategy_contract_list', {
    force,
  })
}

export function createStrategyContract(
  contract: StrategyContract,
  options: StrategyContractCommandOptions = {},
): Promise<StrategyContractList> {
  return invokeCommand<'strategy_contract_create', StrategyContractList>(
    'strategy_contract_create',
    { contract },
    { silent: options.suppressErrorToast === true },
  )
}

export function updateStrategyContract(
  payload: StrategyContractUpdatePayload,
  options: StrategyContractCommandOptions = {},
): Promise<StrategyContractList> {
  return invokeCommand<'strategy_contract_update', StrategyContractList>(
    'strategy_contract_update',
    {
      originalContractName: payload.originalContractName,
      originalContractDate: payload.originalContractDate,
      modifiedStrategyContract: payload.modifiedStrategyContract,
      expectedRevision: payload.expectedRevision,
    },
    { silent: options.suppressErrorToast === true },
  )
}

/** `contracts`: the source keys to delete; a refusal is always shown. */
export function deleteStrategyContracts(
  contracts: string[],
  expectedRevision: number,
): Promise<StrategyContractList> {
  return invokeCommand<'strategy_contract_delete', StrategyContractList>(
    'strategy_contract_delete',
    { contracts, expectedRevision },
  )
}
