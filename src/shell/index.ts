// The page's way to the back end: the shell's bridge, which the desktop program injects into
// every window before the page's own scripts (window.__OZMIRA_SHELL__). Commands resolve with the
// command's result record and reject with the error the back end sent.

/** The event a listener receives. */
export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

/** A channel the page hands to a command: the back end's records reach `onmessage`. */
export interface ShellChannel {
  onmessage: (payload: unknown) => void
  close(): void
}

/**
 * A change of the page's channel to the back end: "reconnected" once it is open again after the
 * back end closed it (what the back end pushed meanwhile never came), "open-elsewhere" once the
 * window's page in another tab has taken the window, "window-closed" once the program closed the
 * window (in either case this page is served no more).
 */
export type ShellConnectionChange = 'reconnected' | 'open-elsewhere' | 'window-closed'

/** What the injected bridge offers. */
export interface ShellBridge {
  metadata: { currentWindow: { label: string } }
  invoke<T = unknown>(
    cmd: string,
    args?: unknown,
    options?: { headers?: Record<string, string> },
  ): Promise<T>
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): () => void
  /** Tells the handler of each change of the page's channel; a transport that never drops, none. */
  onConnection?(handler: (change: ShellConnectionChange) => void): () => void
  Channel?: new (onmessage?: (payload: unknown) => void) => ShellChannel
}

declare global {
  interface Window {
    __OZMIRA_SHELL__?: ShellBridge
  }
}

/** The bridge, or undefined when the page runs outside the desktop program (unit tests, a plain browser). */
export function shellBridge(): ShellBridge | undefined {
  // Unit tests run some modules without a DOM, where there is no window at all.
  return typeof window === 'undefined' ? undefined : window.__OZMIRA_SHELL__
}

/**
 * Hands a named command to the back end as it stands; the page's commands go through
 * `invokeCommand` (src/api), which checks names and arguments and reads the reply.
 */
export function invoke<T = unknown>(
  cmd: string,
  args?: unknown,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  const bridge = shellBridge()
  if (!bridge) return Promise.reject(new Error(`no desktop shell to run the command ${cmd}`))
  return options === undefined ? bridge.invoke<T>(cmd, args) : bridge.invoke<T>(cmd, args, options)
}

/** The label of the window this page is shown in. */
export function currentWindowLabel(): string | undefined {
  return shellBridge()?.metadata.currentWindow.label
}

/**
 * Listens for a pushed event in this window; the returned function stops listening. Undefined
 * when the page runs outside the desktop program.
 */
export function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): (() => void) | undefined {
  return shellBridge()?.listen<T>(event, handler)
}

/** A new channel whose records go to `onmessage`, or undefined outside the desktop program. */
export function createShellChannel(
  onmessage: (payload: unknown) => void,
): ShellChannel | undefined {
  const Channel = shellBridge()?.Channel
  return Channel === undefined ? undefined : new Channel(onmessage)
}

/**
 * Calls `handler` each time the page's channel is open again after the back end closed it: events
 * pushed meanwhile were lost, so what the page holds of the back end's state is read again. The
 * returned function stops it; undefined outside the desktop program.
 */
export function onShellReconnected(handler: () => void): (() => void) | undefined {
  return shellBridge()?.onConnection?.((change) => {
    if (change === 'reconnected') handler()
  })
}

/**
 * Calls `handler` once the window's page in another tab has taken the window (also when that
 * happened before this call); undefined outside the desktop program.
 */
export function onWindowOpenElsewhere(handler: () => void): (() => void) | undefined {
  return shellBridge()?.onConnection?.((change) => {
    if (change === 'open-elsewhere') handler()
  })
}

/**
 * Calls `handler` once the program has closed this page's window while the page stays open (a
 * headless window's page in a browser tab; also when that happened before this call); undefined
 * outside the desktop program.
 */
export function onWindowClosed(handler: () => void): (() => void) | undefined {
  return shellBridge()?.onConnection?.((change) => {
    if (change === 'window-closed') handler()
  })
}
