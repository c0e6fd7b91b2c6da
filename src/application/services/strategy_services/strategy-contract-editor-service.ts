// The create and update commands as the strategy contract editor sends them: the editor shows
// every failure in its own window, so none is toasted here.
import { invokeCommand } from '@/api'
import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'

export interface StrategyContractUpdateRequest {
  original_contract_name: string
  original_contract_date: string
  modified_strategy_contract: StrategyContract
  expected_revision: number
}

export function createStrategy(contract: StrategyContract): Promise<StrategyContractList> {
  return invokeCommand<'strategy_contract_create', StrategyContractList>(
    'strategy_contract_create',
    { contract },
    { silent: true },
  )
}

export function updateStrategy(
  request: StrategyContractUpdateRequest,
): Promise<StrategyContractList> {
  return invokeCommand<'strategy_contract_update', StrategyContractList>(
    'strategy_contract_update',
    {
      originalContractName: request.original_contract_name,
      originalContractDate: request.original_contract_date,
      modifiedStrategyContract: request.modified_strategy_contract,
      expectedRevision: request.expected_revision,
    },
    { silent: true },
  )
}
