// The one way the page opens a window of its own. Every request leaves here complete, so what a
// window looks like is decided in the page, not by the back end's defaults for other senders.
import type { ResponseOptions } from '@/api'
import { currentWindowLabel } from '@/shell'
import type { OpenWindowRequest } from '@/shared/events.generated'
import { openWindow } from './window_cm'

export const DEFAULT_WINDOW_WIDTH = 800
export const DEFAULT_WINDOW_HEIGHT = 600
export const DEFAULT_WINDOW_URL = '/popup'

/** What a caller gives: any field of the request, none required. */
export type WindowOpenOptions = Partial<OpenWindowRequest>

/** The request as sent: each field the caller left out filled in. */
export function completeWindowRequest(
  options: WindowOpenOptions,
  now: () => number = Date.now,
): OpenWindowRequest {
  return {
    label: options.label ?? `window-${now()}`,
    title: options.title ?? null,
    url: options.url ?? DEFAULT_WINDOW_URL,
    width: options.width ?? DEFAULT_WINDOW_WIDTH,
    height: options.height ?? DEFAULT_WINDOW_HEIGHT,
    x: options.x ?? null,
    y: options.y ?? null,
    isMaximized: options.isMaximized ?? null,
    isMinimized: options.isMinimized ?? null,
    parentWindow: options.parentWindow ?? currentWindowLabel() ?? null,
    dockviewLayouts: options.dockviewLayouts ?? null,
    dockviewPanels: options.dockviewPanels ?? null,
    panelStateMap: options.panelStateMap ?? null,
    windowShellLayout: options.windowShellLayout ?? null,
    persistWorkspace: options.persistWorkspace ?? true,
  }
}

export const WindowService = {
  /** Opens the window and answers its label (that of a window already open under it, too). */
  async openWindow(options: WindowOpenOptions = {}, response?: ResponseOptions): Promise<string> {
    const reply = await openWindow(completeWindowRequest(options), response)
    return reply.label
  },
}
