// Layouts and panel definitions as the page restores them. The back end returns layouts exactly as
// they were saved and drops the tab component from panel definitions, so before a restored layout
// or a list of default panels is applied: every panel without a tab component gets the editable
// tab, and a panel whose params name a workspace preset title key gets that key's text in the
// current language as its title (the key is then removed from its params, so that a later save
// keeps the title the user sees). Nothing here is applied to what the page saves.
import { i18n } from '@/i18n'

export const DEFAULT_TAB_COMPONENT = 'EditableTab'
export const WORKSPACE_PRESET_TITLE_KEY = 'workspacePresetTitleKey'

/** The members of a panel (a layout's panel or a panel definition) that restoring looks at. */
export type RestorablePanel = {
  id?: string
  title?: string
  tabComponent?: string
  params?: Record<string, unknown> | null
  [member: string]: unknown
}

/** A serialized dock layout: its panels by id, the rest carried unchanged. */
export type RestorableLayout = {
  panels?: Record<string, RestorablePanel>
  [member: string]: unknown
}

export type Translate = (key: string) => string | null

// The key's text in the window's current language; null when no language has one.
function translateWithI18n(key: string): string | null {
  return i18n.global.te(key) || i18n.global.te(key, 'en') ? i18n.global.t(key) : null
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** One panel, restored: a copy, the given panel left as it was. */
export function normalizePanel<P extends RestorablePanel>(
  panel: P,
  translate: Translate = translateWithI18n,
): P {
  const out: P = { ...panel }
  if (typeof out.tabComponent !== 'string' || out.tabComponent === '') {
    out.tabComponent = DEFAULT_TAB_COMPONENT
  }
  const params = panel.params
  if (isObject(params) && typeof params[WORKSPACE_PRESET_TITLE_KEY] === 'string') {
    const { [WORKSPACE_PRESET_TITLE_KEY]: key, ...rest } = params
    const title = translate(key as string)
    if (title !== null) out.title = title
    out.params = rest
  }
  return out
}

/** Default panel definitions, restored. */
export function normalizePanelDefinitions<P extends RestorablePanel>(
  panels: readonly P[],
  translate: Translate = translateWithI18n,
): P[] {
  return panels.map((panel) => normalizePanel(panel, translate))
}

/** A layout read back, restored; anything that is no layout object is returned as it is. */
export function normalizeLayout<L>(layout: L, translate: Translate = translateWithI18n): L {
  if (!isObject(layout) || !isObject(layout.panels)) return layout
  const panels: Record<string, unknown> = {}
  for (const [id, panel] of Object.entries(layout.panels)) {
    panels[id] = isObject(panel) ? normalizePanel(panel as RestorablePanel, translate) : panel
  }
  return { ...layout, panels } as L
}
