// What a dock view does with its docking library instance: puts up its first layout (the resolved
// layout, else the key's default panels) and hands every later change of the layout to its saver.
// Putting up the first layout is not a change: a stored layout is never written back because it
// was read, and a layout the library cannot restore is replaced only by the save of a later change.
import type { DockviewApi, SerializedDockview } from 'dockview-vue'
import type { DockviewPanelDto } from '@/shared/events.generated'
import type { ResolvedDockLayout } from './layout-resolver'
import { DEFAULT_TAB_COMPONENT } from './layout-normalize'

/** Where a dock view's changed layouts go: the page's layout save queue. */
export interface DockLayoutSaver {
  /** An automatic save of the layout under the key; the saver decides what it skips. */
  save(layoutKey: string, layout: SerializedDockview): Promise<unknown>
}

export type DockViewStart = 'restored' | 'defaults'

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Adds the panels as tabs of one group, in order; a repeated id is added once. */
export function addDefaultPanels(api: DockviewApi, panels: readonly DockviewPanelDto[]): void {
  for (const panel of panels) {
    if (api.getPanel(panel.id) !== undefined) continue
    const tab = (panel as { tabComponent?: unknown }).tabComponent
    api.addPanel({
      id: panel.id,
      component: panel.component,
      title: panel.title,
      tabComponent: typeof tab === 'string' && tab !== '' ? tab : DEFAULT_TAB_COMPONENT,
      ...(isObject(panel.params) ? { params: panel.params } : {}),
    })
  }
}

/**
 * Puts up the view's first layout. A layout the library refuses leaves the view empty and logs one
 * warning, and so does one whose groups hold no panel; the default panels are shown then. A layout
 * of neither panels nor groups is put up as it is, empty: what a move leaves of a view, which the
 * back end hands over only while a panel taken out of it lives on elsewhere (and a new pop-up's
 * context brings before its panels arrive).
 */
export function startDockLayout(
  api: DockviewApi,
  layoutKey: string,
  resolved: ResolvedDockLayout,
  defaultPanels: readonly DockviewPanelDto[],
): DockViewStart {
  if (resolved.source === 'default') {
    addDefaultPanels(api, resolved.panels)
    return 'defaults'
  }
  try {
    api.fromJSON(resolved.layout as SerializedDockview)
    if (api.panels.length > 0 || api.groups.length === 0) return 'restored'
    console.warn(`[DockView] the layout '${layoutKey}' holds no panel; showing its default panels`)
  } catch (failure) {
    console.warn(
      `[DockView] the layout '${layoutKey}' cannot be restored; showing its default panels until a change is saved`,
      failure,
    )
  }
  api.clear()
  addDefaultPanels(api, defaultPanels)
  return 'defaults'
}

/**
 * Hands each change of the view's layout to the saver, from now on. The library also reports
 * events that change nothing (a restore settling, a layout pass at the same size): a layout equal
 * to the last one handed over, or to the one on screen now, is not saved again. A layout the back
 * end does not hold yet (`unsaved`: the one a new pop-up's context brought) is handed over at once,
 * so that the window comes back with it though nothing in it ever changes.
 */
export function saveLayoutChanges(
  api: DockviewApi,
  layoutKey: string,
  saver: DockLayoutSaver,
  unsaved = false,
): { dispose(): void } {
  const first = api.toJSON()
  let last = JSON.stringify(first)
  if (unsaved) void saver.save(layoutKey, first)
  return api.onDidLayoutChange(() => {
    const layout = api.toJSON()
    const text = JSON.stringify(layout)
    if (text === last) return
    last = text
    void saver.save(layoutKey, layout)
  })
}
