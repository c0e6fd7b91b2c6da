export * from './outright-order-entry'
export * from './strategy-order-entry'
export * from './order-audit-events'
export * from './contract-selection'
