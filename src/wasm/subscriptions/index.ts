export { createSubscriptionEngine } from './load'
export {
  SubscriptionAction,
  SubscriptionEngine,
  SubscriptionSnapshot,
  TOKEN_RANGE_MESSAGE,
  type ReconcileStatus,
} from './subscription-engine'
export type { SubscriptionsModuleOptions } from './ozmira_subscriptions_wasm.js'
