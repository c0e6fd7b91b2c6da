// Where a dock view's first layout comes from: the layout its window's bootstrap context carries
// for the key (a new pop-up's), claimed once per window and key so that a reload asks the back
// end (and, for a page of Main the moves emptied, not taken: the back end is asked how it stands
// when the page is first put up); else the layout the back end holds for the window and key; else
// the key's default panels.
// Whatever is found is normalised for restoring (layout-normalize); nothing is written back here.
import { awaitWindowBootstrap, type WindowBootstrapPayload } from '@/bootstrap/window'
import { invokeCommand } from '@/api'
import type {
  DockviewLayoutStateRequest,
  DockviewPanelDto,
  DockviewSingleLayoutDto,
} from '@/shared/events.generated'
import { normalizeLayout, normalizePanelDefinitions } from './layout-normalize'

const MAIN_WINDOW = 'main'

/** The consumer under which a dock view claims its key's layout from the bootstrap context. */
export function layoutBootstrapConsumer(windowLabel: string, layoutKey: string): string {
  return `layout:${windowLabel}:${layoutKey}`
}

export type ResolvedDockLayout =
  | { source: 'bootstrap' | 'backend'; layout: unknown }
  | {
      source: 'default'
      panels: DockviewPanelDto[]
      /** Set when the back end could not say what it holds: what it holds must not be replaced. */
      readFailed?: true
    }

export interface LayoutResolverDeps {
  /** The context for a consumer, once per window; null after. */
  bootstrap(consumer: string): Promise<WindowBootstrapPayload | null>
  /** The back end's layouts of the window under the key (only that key), null for none. */
  readLayout(windowLabel: string, layoutKey: string): Promise<DockviewSingleLayoutDto | null>
}

export const layoutResolverDeps: LayoutResolverDeps = {
  bootstrap: awaitWindowBootstrap,
  readLayout: (windowLabel, layoutKey) => {
    const req: DockviewLayoutStateRequest = { windowLabel, layoutKey }
    return invokeCommand<'get_window_dockview_layout_for_key', DockviewSingleLayoutDto | null>(
      'get_window_dockview_layout_for_key',
      { req },
    )
  },
}

// A stored null, like a missing member, means that no layout is kept under the key.
function present(value: unknown): boolean {
  return value !== undefined && value !== null
}

// What the moves left of a view: a layout whose panels are none.
function emptiedByMoves(layout: unknown): boolean {
  if (typeof layout !== 'object' || layout === null) return false
  const panels = (layout as { panels?: unknown }).panels
  return typeof panels === 'object' && panels !== null && Object.keys(panels).length === 0
}

/**
 * The first layout of the dock view `layoutKey` in window `windowLabel` (undefined outside the
 * desktop program: the default panels). A back end that cannot answer leaves the default panels,
 * marked so that the view does not save over a layout it could not read; the refusal has been
 * shown to the user by the command layer.
 */
export async function resolveDockLayout(
  windowLabel: string | undefined,
  layoutKey: string,
  defaultPanels: readonly DockviewPanelDto[],
  deps: LayoutResolverDeps = layoutResolverDeps,
): Promise<ResolvedDockLayout> {
  const defaults: ResolvedDockLayout = {
    source: 'default',
    panels: normalizePanelDefinitions(defaultPanels),
  }
  if (windowLabel === undefined) return defaults

  const context = await deps.bootstrap(layoutBootstrapConsumer(windowLabel, layoutKey))
  const injected = context?.dockviewLayouts?.[layoutKey]
  // A page of Main the moves emptied comes in the sign-in's context empty while the pop-up holding
  // its panel is restored, but Main puts a page up only once it is first shown, when that pop-up
  // may be gone: the back end tells how it stands then (still empty, or none: the default panels).
  const stale = windowLabel === MAIN_WINDOW && emptiedByMoves(injected)
  if (present(injected) && !stale) return { source: 'bootstrap', layout: normalizeLayout(injected) }

  try {
    const stored = (await deps.readLayout(windowLabel, layoutKey))?.[layoutKey]
    if (present(stored)) return { source: 'backend', layout: normalizeLayout(stored) }
  } catch (failure) {
    console.error(
      `[DockView] could not read the layout '${layoutKey}' of '${windowLabel}'`,
      failure,
    )
    return { ...defaults, readFailed: true }
  }
  return defaults
}
