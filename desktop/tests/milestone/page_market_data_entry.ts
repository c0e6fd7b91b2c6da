// The window's market-data driver bundled on its own for the page tests, which run it inside a
// real page beside the built front end (where no panel starts it yet): exposed as
// `window.__marketData`.
import {
  createFrontendSubscriptionService,
  PRICE_SOURCE_COMMANDS,
} from '@/application/marketdata/frontend-subscription-service'
;(window as unknown as Record<string, unknown>).__marketData = {
  createFrontendSubscriptionService,
  PRICE_SOURCE_COMMANDS,
}
