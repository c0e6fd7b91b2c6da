export * from './trading-account-service'
export type { TradingAccountSnapshot } from './trading_account_cm'
