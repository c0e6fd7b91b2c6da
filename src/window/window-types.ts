// What kind of window a page is in, told by its route, and how the window shell dresses each kind.
// The router and the window shell both ask here, so a route and its shell never disagree.

export type WindowType =
  'main' | 'login' | 'popupDockview' | 'popupRoute' | 'strategyContractEditor'

export interface WindowShellConfig {
  /** The workspace sidebar: Main's alone; popups and editors give the whole window to content. */
  showSidebar: boolean
  /** Whether the shell's layout (menu, collapse, linked group) is saved for the window. */
  persistShellLayout: boolean
}

export const WINDOW_SHELL_CONFIG: Readonly<Record<WindowType, Readonly<WindowShellConfig>>> = {
  main: { showSidebar: true, persistShellLayout: true },
  login: { showSidebar: false, persistShellLayout: true },
  popupDockview: { showSidebar: false, persistShellLayout: true },
  popupRoute: { showSidebar: false, persistShellLayout: true },
  // The editor is a dialog in a window of its own: nothing of its shell is worth keeping.
  strategyContractEditor: { showSidebar: false, persistShellLayout: false },
}

const ROUTE_PREFIXES: readonly (readonly [string, WindowType])[] = [
  ['/strategy-contract-editor', 'strategyContractEditor'],
  ['/monitoring', 'popupRoute'],
  ['/popup', 'popupDockview'],
  ['/login', 'login'],
  ['/main', 'main'],
]

function pathOf(route: string): string {
  const end = route.search(/[?#]/)
  const path = end === -1 ? route : route.slice(0, end)
  return path.length > 1 ? path.replace(/\/+$/, '') : path
}

/** The window type of a route (a path, with or without its query); Main for any other route. */
export function windowTypeForRoute(route: string): WindowType {
  const path = pathOf(route)
  for (const [prefix, type] of ROUTE_PREFIXES) {
    if (path === prefix || path.startsWith(`${prefix}/`)) return type
  }
  return 'main'
}

export function windowShellConfig(type: WindowType): Readonly<WindowShellConfig> {
  return WINDOW_SHELL_CONFIG[type]
}
