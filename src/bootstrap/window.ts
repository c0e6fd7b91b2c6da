// The window's bootstrap data: what the back end injected before the page's own scripts
// (window.__WINDOW_BOOTSTRAP__, the window's context; window.__APP_SETTINGS__, the settings), read
// here and nowhere else.
//
// The context is read once per page and then deleted from the page; each consumer claims it at
// most once per browsing session of the window, under its own key. The claims and the page's
// workspace id live in session storage, so a reload (which injects the same text again) does not
// apply the context a second time: the consumers read the back end's saved state instead, and the
// page's saves keep naming the workspace it belongs to.
import type { DockviewPanelDto, WindowShellSnapshotDto } from '@/shared/events.generated'

/** Session storage: the workspace this page's saves go to (a workspace switch writes it before reloading). */
export const ACTIVE_WORKSPACE_ID_KEY = 'ozmira-halvo:active-workspace-id'
/**
 * Session storage: the theme this page last put on its root element, which `public/theme-boot.js`
 * (naming the key itself) puts on the root again before a reload's first paint.
 */
export const PAGE_THEME_KEY = 'ozmira-halvo:theme'
/** Session storage: the consumer keys that have claimed the context, as a JSON object of key to true. */
export const BOOTSTRAP_CONSUMED_KEY = 'ozmira-halvo:window-bootstrap-consumed'
export const DEFAULT_CONSUMER = 'default'
export const PANEL_STATE_CONSUMER = 'panel-state/hydration'

/** The window's context as this page uses it. */
export type WindowBootstrapPayload = {
  label: string
  /** Null when neither the session nor the injected context names one (older contexts lack it). */
  workspaceId: string | null
  parentWindow: string | null
  /** Dock layout documents by layout key. */
  dockviewLayouts: Record<string, unknown> | null
  /** Panel definitions by layout key. */
  dockviewPanels: Record<string, DockviewPanelDto[]> | null
  /** Saved panel states by panel. */
  panelStateMap: Record<string, unknown> | null
  windowShellLayout: WindowShellSnapshotDto | null
}

declare global {
  interface Window {
    __WINDOW_BOOTSTRAP__?: unknown
    __APP_SETTINGS__?: unknown
  }
}

type JsonObject = Record<string, unknown>

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// Session storage may be refused (a page of another origin, storage switched off): then nothing is
// remembered across reloads, and the page still works.
function storage(): Storage | null {
  try {
    return window.sessionStorage
  } catch {
    return null
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

function writeItem(key: string, value: string | null): void {
  try {
    if (value === null) storage()?.removeItem(key)
    else storage()?.setItem(key, value)
  } catch {
    // Not remembered; see storage().
  }
}

let loaded = false
let payload: WindowBootstrapPayload | null = null
let pendingLoad: Promise<WindowBootstrapPayload | null> | null = null
const consumedInMemory = new Set<string>()

/** The page's workspace id from session storage, trimmed; null when none or empty. */
export function getSessionWorkspaceId(): string | null {
  const id = readItem(ACTIVE_WORKSPACE_ID_KEY)?.trim()
  return id ? id : null
}

/** Stores the page's workspace id (trimmed); null or an empty id removes it. */
export function setSessionWorkspaceId(id: string | null): void {
  const trimmed = id?.trim()
  writeItem(ACTIVE_WORKSPACE_ID_KEY, trimmed ? trimmed : null)
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

// Taken as injected: the back end checked the context's form when it built the window.
function asInjected<T>(value: unknown): T | null {
  return value === undefined || value === null ? null : (value as T)
}

function normalise(raw: JsonObject): WindowBootstrapPayload {
  return {
    label: typeof raw.label === 'string' ? raw.label : 'unknown',
    // A workspace switch writes the new id to the session before the reload; the injected id may
    // be the previous workspace's.
    workspaceId: getSessionWorkspaceId() ?? textOrNull(raw.workspaceId),
    parentWindow: textOrNull(raw.parentWindow),
    dockviewLayouts: asInjected(raw.dockviewLayouts),
    dockviewPanels: asInjected(raw.dockviewPanels),
    panelStateMap: asInjected(raw.panelStateMap),
    windowShellLayout: asInjected(raw.windowShellLayout),
  }
}

function load(): WindowBootstrapPayload | null {
  const raw = window.__WINDOW_BOOTSTRAP__
  if (!isObject(raw)) {
    console.warn('[window/bootstrap] ⚠️ No valid bootstrap payload found.')
    return null
  }
  const normalised = normalise(raw)
  setSessionWorkspaceId(normalised.workspaceId)
  delete window.__WINDOW_BOOTSTRAP__
  return normalised
}

/** This page's context, loaded on first use (concurrent first uses share the one load); null without one. */
export function getWindowBootstrapPayload(): Promise<WindowBootstrapPayload | null> {
  if (loaded) return Promise.resolve(payload)
  pendingLoad ??= Promise.resolve().then(() => {
    if (!loaded) {
      payload = load()
      loaded = true
    }
    pendingLoad = null
    return payload
  })
  return pendingLoad
}

function readConsumedFlags(): Record<string, true> {
  const text = readItem(BOOTSTRAP_CONSUMED_KEY)
  if (text === null) return {}
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch (failure) {
    console.warn('[window/bootstrap] ⚠️ Failed to parse session flag cache:', failure)
    return {}
  }
  if (!isObject(parsed)) return {}
  const flags: Record<string, true> = {}
  for (const [key, value] of Object.entries(parsed)) if (value === true) flags[key] = true
  return flags
}

function writeConsumedFlags(flags: Record<string, true>): void {
  writeItem(BOOTSTRAP_CONSUMED_KEY, Object.keys(flags).length > 0 ? JSON.stringify(flags) : null)
}

/** Whether the consumer has claimed the context in this browsing session. */
export function isWindowBootstrapConsumed(key: string = DEFAULT_CONSUMER): boolean {
  return consumedInMemory.has(key) || readConsumedFlags()[key] === true
}

export function markWindowBootstrapConsumed(key: string = DEFAULT_CONSUMER): void {
  consumedInMemory.add(key)
  writeConsumedFlags({ ...readConsumedFlags(), [key]: true })
}

/** Clears the consumer's claim, or every claim when no key is given. */
export function resetWindowBootstrapConsumedFlag(key?: string): void {
  if (key === undefined) {
    consumedInMemory.clear()
    writeConsumedFlags({})
    return
  }
  consumedInMemory.delete(key)
  const flags = readConsumedFlags()
  delete flags[key]
  writeConsumedFlags(flags)
}

/**
 * With `globalOnly` true: deletes the injected context and nothing else. With false: forgets the
 * loaded context, a load under way and every claim.
 */
export function clearWindowBootstrapCache(globalOnly: boolean): void {
  if (globalOnly) {
    delete window.__WINDOW_BOOTSTRAP__
    return
  }
  loaded = false
  payload = null
  pendingLoad = null
  resetWindowBootstrapConsumedFlag()
}

/** The context for one consumer: once per browsing session of the window, null on every later call. */
export async function awaitWindowBootstrap(
  key: string = DEFAULT_CONSUMER,
): Promise<WindowBootstrapPayload | null> {
  if (isWindowBootstrapConsumed(key)) return null
  const context = await getWindowBootstrapPayload()
  // Another caller with the same key may have claimed it while the load was under way.
  if (isWindowBootstrapConsumed(key)) return null
  markWindowBootstrapConsumed(key)
  return context
}

/** The workspace this page's saves go to; null for a page without a context and no session id (Login, Main). */
export async function resolvePersistenceWorkspaceId(): Promise<string | null> {
  const session = getSessionWorkspaceId()
  if (session) return session
  if (!loaded && !isObject(window.__WINDOW_BOOTSTRAP__)) return null
  const id = (await getWindowBootstrapPayload())?.workspaceId?.trim()
  return id ? id : null
}

/** The saved panel states the window was opened with, claimed once; null when absent or empty. */
export async function consumeBootstrapPanelStateMap(
  windowLabel: string,
): Promise<Record<string, unknown> | null> {
  const map = (await awaitWindowBootstrap(PANEL_STATE_CONSUMER))?.panelStateMap
  if (!isObject(map) || Object.keys(map).length === 0) return null
  console.debug(`[window/bootstrap] panel states of '${windowLabel}' taken from its context`)
  return map
}

/** The settings injected into this window, or null when none were. */
export function readAppSettingsBootstrap(): Readonly<Record<string, unknown>> | null {
  const settings = window.__APP_SETTINGS__
  return isObject(settings) ? settings : null
}
