// Every command's reply is read here: the result on success; on a refusal the value is logged,
// shown to the user (unless the caller shows failures its own way) and thrown on to the caller as
// it came. A refusal is the back end's error record, or a plain string from the command frame
// ("Command … not found", "invalid args …"), which is shown as it came.

import type { ApiResult } from '@/shared/events.generated'
import { showRefusal } from '@/error'

export interface ResponseOptions {
  /** The caller shows or handles the failure itself: no notification. */
  silent?: boolean
}

export const API_RESPONSE_ERROR_PREFIX = '[ApiResponse:ERROR] → '

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

/** The reply's `result`; a refusal is logged, shown unless silent, and rethrown unchanged. */
export async function handleApiResponse<T>(
  reply: Promise<ApiResult<T>>,
  options: ResponseOptions = {},
): Promise<T> {
  let body: ApiResult<T>
  try {
    body = await reply
  } catch (refusal) {
    console.error(API_RESPONSE_ERROR_PREFIX + jsonText(refusal))
    // A plain text says what went wrong ("Command … not found"): the notice shows it.
    if (!options.silent) showRefusal(refusal)
    throw refusal
  }
  return body.result
}
