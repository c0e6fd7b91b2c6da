// A dock view's serialized layout with one panel taken out, as the source of a move saves it
// before it lets the panel go: the panel leaves `panels` and every group's views, a group left
// without views leaves the grid (and a branch left without children with it) and the floating and
// popout groups, and the first remaining group becomes active when the active one went.
type Json = Record<string, unknown>

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// A group's data without the panel; null when it holds no view any more.
function groupWithout(data: unknown, panelId: string): Json | null {
  if (!isObject(data)) return null
  const views = Array.isArray(data.views) ? data.views.filter((view) => view !== panelId) : []
  if (views.length === 0) return null
  const activeView =
    typeof data.activeView === 'string' && views.includes(data.activeView)
      ? data.activeView
      : views[0]
  return { ...data, views, activeView }
}

// A grid node without the panel; null when nothing of it remains.
function nodeWithout(node: unknown, panelId: string, groups: string[]): Json | null {
  if (!isObject(node)) return null
  if (node.type === 'leaf') {
    const data = groupWithout(node.data, panelId)
    if (data === null) return null
    if (typeof data.id === 'string') groups.push(data.id)
    return { ...node, data }
  }
  const children = Array.isArray(node.data) ? node.data : []
  const kept = children
    .map((child) => nodeWithout(child, panelId, groups))
    .filter((child): child is Json => child !== null)
  return kept.length === 0 ? null : { ...node, data: kept }
}

function holdersWithout(list: unknown, panelId: string, groups: string[]): unknown[] | undefined {
  if (!Array.isArray(list)) return undefined
  const kept: unknown[] = []
  for (const holder of list) {
    if (!isObject(holder)) continue
    const data = groupWithout(holder.data, panelId)
    if (data === null) continue
    if (typeof data.id === 'string') groups.push(data.id)
    kept.push({ ...holder, data })
  }
  return kept
}

export function layoutWithoutPanel<T>(layout: T, panelId: string): T {
  if (!isObject(layout)) return layout
  const groups: string[] = []
  const result: Json = { ...layout }
  if (isObject(layout.panels)) {
    const panels = { ...layout.panels }
    delete panels[panelId]
    result.panels = panels
  }
  if (isObject(layout.grid)) {
    const root = nodeWithout(layout.grid.root, panelId, groups)
    const emptyRoot = isObject(layout.grid.root)
      ? { ...layout.grid.root, type: 'branch', data: [] }
      : layout.grid.root
    result.grid = { ...layout.grid, root: root ?? emptyRoot }
  }
  for (const member of ['floatingGroups', 'popoutGroups'] as const) {
    const kept = holdersWithout(layout[member], panelId, groups)
    if (kept !== undefined) result[member] = kept
  }
  if (typeof layout.activeGroup === 'string' && !groups.includes(layout.activeGroup)) {
    if (groups.length > 0) result.activeGroup = groups[0]
    else delete result.activeGroup
  }
  return result as T
}
