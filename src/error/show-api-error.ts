// The one way the front end raises an error notification. It uses the component library's
// stand-alone notification service, so stores, services and plain modules can call it as well as
// components.

import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import type { ApiError } from '@/shared/events.generated'
import { localizeApiError, localizeRefusal, type LocalizedApiError } from './api-error'

/** How long an error notification stays before it closes by itself. */
export const API_ERROR_NOTIFICATION_MS = 6000

// The notification service places a new notification below the ones it already shows, measured
// by their height; a notification raised in the same tick as another is still hidden then and
// measures zero, so the two would be drawn over each other. Failures often come in bursts (one
// per account or order of a batch), so each notification waits until the one before it is
// rendered.
let previous: Promise<void> | null = null

function raise({ title, content }: LocalizedApiError): Promise<void> {
  try {
    ElNotification({
      type: 'error',
      title,
      // Plain text: messages carry details from brokers and files and must never be read as HTML.
      message: content,
      dangerouslyUseHTMLString: false,
      duration: API_ERROR_NOTIFICATION_MS,
      showClose: true,
    })
  } catch (failure) {
    // Never let one broken notification swallow the ones queued behind it.
    console.error('[error] could not show an error notification', failure, title, content)
  }
  return nextTick()
}

function enqueue(texts: LocalizedApiError): void {
  const shown = previous === null ? raise(texts) : previous.then(() => raise(texts))
  previous = shown
  void shown.then(() => {
    if (previous === shown) previous = null
  })
}

/** Shows the record as an error notification with its localised title and content. */
export function showApiError(error: ApiError): void {
  // Localise now, so the texts are those of the language in force when the failure happened.
  enqueue(localizeApiError(error))
}

/** Shows whatever a command was refused with (a record, or the frame's plain text) as a notification. */
export function showRefusal(refusal: unknown): void {
  enqueue(localizeRefusal(refusal))
}
