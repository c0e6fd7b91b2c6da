export { isApiError, isUnknownOutcome, localizeApiError, localizeRefusal } from './api-error'
export type { LocalizedApiError } from './api-error'
export { showApiError, showRefusal, API_ERROR_NOTIFICATION_MS } from './show-api-error'
