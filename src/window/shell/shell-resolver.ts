// Where a window's shell starts: the type's default, the snapshot its bootstrap context carries
// (dock popups, once per window), or the back end's; then matched against the window's menu.
import type { WindowBootstrapPayload } from '@/bootstrap/window'
import type { WindowShellSnapshotDto } from '@/shared/events.generated'
import { windowShellConfig, type WindowType } from '@/window/window-types'

/** The consumer under which a dock popup claims its context's shell snapshot. */
export const SHELL_RESOLVER_CONSUMER = 'window/useShellResolver'

/** A snapshot with every member present (the wire form may leave the group out). */
export type ShellSnapshot = Required<WindowShellSnapshotDto>

export interface ShellResolverDeps {
  /** The context for a consumer, once per window; null after. */
  bootstrap(consumer: string): Promise<WindowBootstrapPayload | null>
  /** The back end's snapshot of the window, null for none. */
  getShellState(windowLabel: string): Promise<WindowShellSnapshotDto | null>
}

export function defaultShellSnapshot(type: WindowType): ShellSnapshot {
  const { showSidebar } = windowShellConfig(type)
  return { activeMenu: null, collapsed: !showSidebar, showSidebar, linkedGroupId: null }
}

// The entry that the connections page had before it became the adapter management page.
const RENAMED_MENU_KEYS: Readonly<Record<string, string>> = {
  'broker-connections': 'adapter-management',
}

/** The snapshot as this window shows it: its menu entry one the menu has, its group trimmed. */
export function restoreShellSnapshot(
  snapshot: WindowShellSnapshotDto,
  menuKeys: readonly string[],
): ShellSnapshot {
  let menu = snapshot.activeMenu
  if (menu !== null) menu = RENAMED_MENU_KEYS[menu] ?? menu
  if (menu === null || !menuKeys.includes(menu)) menu = menuKeys[0] ?? null
  const group = snapshot.linkedGroupId?.trim()
  return {
    activeMenu: menu,
    collapsed: snapshot.collapsed,
    showSidebar: snapshot.showSidebar,
    linkedGroupId: group ? group : null,
  }
}

export interface ResolvedShell {
  snapshot: ShellSnapshot
  /** Whether the window saves its shell (false: it never calls the shell commands). */
  persisted: boolean
}

/** The window's first snapshot. A back end that cannot answer leaves the default. */
export async function resolveShellSnapshot(
  type: WindowType,
  windowLabel: string,
  menuKeys: readonly string[],
  deps: ShellResolverDeps,
): Promise<ResolvedShell> {
  const fallback = defaultShellSnapshot(type)
  if (!windowShellConfig(type).persistShellLayout)
    return { snapshot: restoreShellSnapshot(fallback, menuKeys), persisted: false }
  let source: WindowShellSnapshotDto | null = null
  if (type === 'popupDockview')
    source = (await deps.bootstrap(SHELL_RESOLVER_CONSUMER))?.windowShellLayout ?? null
  if (source === null) {
    try {
      source = await deps.getShellState(windowLabel)
    } catch (failure) {
      console.warn('[WindowShell] shell state unavailable; the default is used', failure)
    }
  }
  return { snapshot: restoreShellSnapshot(source ?? fallback, menuKeys), persisted: true }
}
