// The create and update commands as the strategy contract editor sends them: the editor shows
// every failure in its own window, so none is toasted here.
import type { StrategyContract, StrategyContractList } from '@/shared/events.generated'
import { createStrategyContract, updateStrategyContract } from './strategy_contract_cm'

export interface StrategyContractUpdateRequest {
  original_contract_name: string
  original_contract_date: string
  modified_strategy_contract: StrategyContract
  expected_revision: number
}

export function createStrategy(contract: StrategyContract): Promise<StrategyContractList> {
  return createStrategyContract(contract, { suppressErrorToast: true })
}

export function updateStrategy(
  request: StrategyContractUpdateRequest,
): Promise<StrategyContractList> {
  return updateStrategyContract(
    {
      originalContractName: request.original_contract_name,
      originalContractDate: request.original_contract_date,
      modifiedStrategyContract: request.modified_strategy_contract,
      expectedRevision: request.expected_revision,
    },
    { suppressErrorToast: true },
  )
}
