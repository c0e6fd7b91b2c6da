// The one way the front end raises an error notification. It uses the component library's
// stand-alone notification service, so stores, services and plain modules can call it as well as
// components.

import { ElNotification } from 'element-plus'
import type { ApiError } from '@/shared/ApiError'
import { localizeApiError } from './api-error'

/** How long an error notification stays before it closes by itself. */
export const API_ERROR_NOTIFICATION_MS = 6000

/** Shows the record as an error notification with its localised title and content. */
export function showApiError(error: ApiError): void {
  const { title, content } = localizeApiError(error)
  ElNotification({
    type: 'error',
    title,
    // Plain text: messages carry details from brokers and files and must never be read as HTML.
    message: content,
    dangerouslyUseHTMLString: false,
    duration: API_ERROR_NOTIFICATION_MS,
    showClose: true,
  })
}
