import { invokeCommand } from '@/api'
import { currentWindowLabel } from '@/shell'
import type { WindowLabelRequest } from '@/shared/events.generated'

/**
 * Windows are built hidden so the user never sees an empty frame: once the page has mounted, it
 * asks the back end to show its own window.
 */
export async function showCurrentWindow(): Promise<void> {
  const label = currentWindowLabel()
  if (label === undefined) return
  const req: WindowLabelRequest = { windowLabel: label }
  await invokeCommand('show_window_by_label', { req })
}
