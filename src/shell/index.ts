// The page's way to the back end: the shell's bridge, which the desktop program injects into
// every window before the page's own scripts (window.__OZMIRA_SHELL__). Commands resolve with the
// command's result record and reject with the error the back end sent.

/** The event a listener receives. */
export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

/** What the injected bridge offers. */
export interface ShellBridge {
  metadata: { currentWindow: { label: string } }
  invoke<T = unknown>(
    cmd: string,
    args?: unknown,
    options?: { headers?: Record<string, string> },
  ): Promise<T>
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): () => void
}

declare global {
  interface Window {
    __OZMIRA_SHELL__?: ShellBridge
  }
}

/** The bridge, or undefined when the page runs outside the desktop program (unit tests, a plain browser). */
export function shellBridge(): ShellBridge | undefined {
  return window.__OZMIRA_SHELL__
}

/** Invokes a named command of the back end. */
export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  const bridge = shellBridge()
  if (!bridge) return Promise.reject(new Error(`no desktop shell to run the command ${cmd}`))
  return bridge.invoke<T>(cmd, args)
}

/** The label of the window this page is shown in. */
export function currentWindowLabel(): string | undefined {
  return shellBridge()?.metadata.currentWindow.label
}

/**
 * Windows are built hidden so the user never sees an empty frame: once the page has mounted, it
 * asks the back end to show its own window.
 */
export async function showCurrentWindow(): Promise<void> {
  const label = currentWindowLabel()
  if (label === undefined) return
  await invoke('show_window_by_label', { label })
}
