// The strategy contract commands under the names the panels use.
export {
  getStrategyContracts as fetchStrategyContracts,
  createStrategyContract as createStrategy,
  updateStrategyContract as updateStrategy,
  deleteStrategyContracts as deleteStrategies,
} from './strategy_contract_cm'
export type {
  StrategyContractCommandOptions,
  StrategyContractUpdatePayload,
} from './strategy_contract_cm'
