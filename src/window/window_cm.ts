// The window command as the page calls it: the request goes under the argument "request", and the
// reply's `ApiResult` is unwrapped (a refusal is thrown, and shown unless the caller asks for
// silence).
import { invokeCommand, type ResponseOptions } from '@/api'
import type { OpenWindowRequest, OpenWindowResponse } from '@/shared/events.generated'

export function openWindow(
  request: OpenWindowRequest,
  options?: ResponseOptions,
): Promise<OpenWindowResponse> {
  return invokeCommand<'open_window', OpenWindowResponse>('open_window', { request }, options)
}
