export { isApiError, isUnknownOutcome, localizeApiError } from './api-error'
export type { LocalizedApiError } from './api-error'
export { showApiError, API_ERROR_NOTIFICATION_MS } from './show-api-error'
