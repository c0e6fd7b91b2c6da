// The application settings as a window holds them: the local defaults, and the rule every value
// from outside (the injected settings, a reply, a message from another window, a setter's
// argument) passes before it is kept. Pure functions; the store holds the state.

import type {
  AppEnvironment,
  EnvironmentNetworkSettings,
  NetworkEndpoint,
  NetworkSettings,
  UiDensity,
} from '@/shared/events.generated'

/** The preferences a window keeps; alert time-out and repeat interval in seconds. */
export interface AppSettingsValues {
  activeEnv: AppEnvironment
  uiScale: number
  textScale: number
  uiDensity: UiDensity
  marketPriceFlashEnabled: boolean
  hideStrategyContractPrefix: boolean
  textColorPrimary: string | null
  textColorSecondary: string | null
  textColorTable: string | null
  confirmCloseActions: boolean
  confirmOrderAddActions: boolean
  confirmOrderAmendActions: boolean
  confirmOrderCancelActions: boolean
  autoLinkPopupWindows: boolean
  orderAlertTimeoutSeconds: number
  orderAlertSoundEnabled: boolean
  orderAlertSoundRepeatEnabled: boolean
  orderAlertSoundRepeatIntervalSeconds: number
  network: NetworkSettings
  settingsRevision: number
}

/** The host of the demo environment's default endpoints, fixed when the front end is built. */
export const DEMO_HOST: string =
  typeof __OZMIRA_DEMO_HOST__ === 'string' ? __OZMIRA_DEMO_HOST__ : 'demo.ozmira.com'
export const DEMO_PORT = 11100

export const UI_SCALE_STEPS = [
  80, 90, 95, 100, 105, 110, 120, 135, 150, 175, 200, 250, 300,
] as const
export const TV_MODE_UI_SCALE = 250
export const LARGE_TEXT_SCALE = 200
export const DENSITY_FACTORS: Record<UiDensity, number> = {
  compact: 0.8,
  comfortable: 1,
  spacious: 1.25,
}
const DENSITIES = Object.keys(DENSITY_FACTORS) as UiDensity[]
const MAX_REVISION = Number.MAX_SAFE_INTEGER

function environmentDefault(env: AppEnvironment): EnvironmentNetworkSettings {
  const endpoint = (): NetworkEndpoint =>
    env === 'demo' ? { ip: DEMO_HOST, port: DEMO_PORT } : { ip: '', port: 0 }
  return { trade: [endpoint()], marketData: [endpoint()] }
}

/** The network value a window holds before it knows the saved one. */
export function defaultNetwork(): NetworkSettings {
  return { production: environmentDefault('production'), demo: environmentDefault('demo') }
}

export const DEFAULT_SETTINGS: Readonly<AppSettingsValues> = Object.freeze({
  activeEnv: 'production',
  uiScale: 100,
  textScale: 100,
  uiDensity: 'comfortable',
  marketPriceFlashEnabled: true,
  hideStrategyContractPrefix: false,
  textColorPrimary: null,
  textColorSecondary: null,
  textColorTable: null,
  confirmCloseActions: true,
  confirmOrderAddActions: true,
  confirmOrderAmendActions: true,
  confirmOrderCancelActions: true,
  autoLinkPopupWindows: true,
  orderAlertTimeoutSeconds: 3,
  orderAlertSoundEnabled: true,
  orderAlertSoundRepeatEnabled: true,
  orderAlertSoundRepeatIntervalSeconds: 60,
  network: defaultNetwork(),
  settingsRevision: 0,
})

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value))
}

function finite(value: unknown): number | undefined {
  if (value === null || value === undefined || value === '') return undefined
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN
  return Number.isFinite(n) ? n : undefined
}

/** A percentage scale (interface or text): whole, 80–300; anything unreadable 100. */
export function normalizeScale(value: unknown): number {
  const n = finite(value)
  return n === undefined ? 100 : clamp(Math.round(n), 80, 300)
}

export function normalizeDensity(value: unknown): UiDensity {
  if (typeof value !== 'string') return DEFAULT_SETTINGS.uiDensity
  const name = value.trim().toLowerCase()
  return (DENSITIES as string[]).includes(name) ? (name as UiDensity) : DEFAULT_SETTINGS.uiDensity
}

/** "#rrggbb" in lower case, or null (no override). */
export function normalizeColor(value: unknown): string | null {
  if (typeof value !== 'string') return null
  const color = value.trim().toLowerCase()
  return /^#[0-9a-f]{6}$/.test(color) ? color : null
}

/** True unless exactly false. */
export function onUnlessFalse(value: unknown): boolean {
  return value !== false
}

/** A switch whose default is on: the value when it is a boolean, else true. */
export function booleanOrOn(value: unknown): boolean {
  return typeof value === 'boolean' ? value : true
}

/** Seconds with millisecond precision, 0.001–60; unreadable 3. */
export function normalizeAlertTimeoutSeconds(value: unknown): number {
  const n = finite(value)
  if (n === undefined) return 3
  return clamp(Math.round(n * 1000), 1, 60000) / 1000
}

/** Whole seconds, 1–300; unreadable 60. */
export function normalizeRepeatIntervalSeconds(value: unknown): number {
  const n = finite(value)
  return n === undefined ? 60 : clamp(Math.round(n), 1, 300)
}

export function normalizeRevision(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= MAX_REVISION
    ? value
    : 0
}

/** A revision carried by a message: any whole number within ±(2^53 − 1), else undefined. */
export function messageRevision(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isSafeInteger(value) ? value : undefined
}

export function sanitizePort(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? clamp(Math.round(n), 0, 65535) : 0
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function endpointOf(value: unknown): NetworkEndpoint {
  const record = isRecord(value) ? value : {}
  return {
    ip: typeof record.ip === 'string' ? record.ip : '',
    port: sanitizePort(record.port),
  }
}

/** One endpoint list; a missing or empty one is the fallback's copy. */
export function normalizeEndpoints(
  value: unknown,
  fallback: readonly NetworkEndpoint[],
): NetworkEndpoint[] {
  if (!Array.isArray(value) || value.length === 0) return fallback.map((e) => ({ ...e }))
  return value.map(endpointOf)
}

export function normalizeNetwork(value: unknown): NetworkSettings {
  const record = isRecord(value) ? value : {}
  const environment = (env: AppEnvironment): EnvironmentNetworkSettings => {
    const given = isRecord(record[env]) ? record[env] : {}
    const fallback = environmentDefault(env)
    return {
      trade: normalizeEndpoints(given.trade, fallback.trade),
      marketData: normalizeEndpoints(given.marketData, fallback.marketData),
    }
  }
  return { production: environment('production'), demo: environment('demo') }
}

function normalizeEnv(value: unknown): AppEnvironment {
  return value === 'demo' ? 'demo' : 'production'
}

/**
 * The window's values from a settings object in the front-end form (the injected global or a
 * reply's settings): alert time-out and repeat interval arrive in milliseconds.
 */
export function settingsFromBootstrap(value: unknown): AppSettingsValues {
  const s = isRecord(value) ? value : {}
  const ms = (v: unknown): unknown => {
    const n = finite(v)
    return n === undefined ? v : n / 1000
  }
  return {
    activeEnv: normalizeEnv(s.appEnv),
    uiScale: normalizeScale(s.uiScale),
    textScale: normalizeScale(s.textScale),
    uiDensity: normalizeDensity(s.uiDensity),
    marketPriceFlashEnabled: onUnlessFalse(s.marketPriceFlashEnabled),
    hideStrategyContractPrefix: s.hideStrategyContractPrefix === true,
    textColorPrimary: normalizeColor(s.textColorPrimary),
    textColorSecondary: normalizeColor(s.textColorSecondary),
    textColorTable: normalizeColor(s.textColorTable),
    confirmCloseActions: booleanOrOn(s.confirmCloseActions),
    confirmOrderAddActions: booleanOrOn(s.confirmOrderAddActions),
    confirmOrderAmendActions: booleanOrOn(s.confirmOrderAmendActions),
    confirmOrderCancelActions: booleanOrOn(s.confirmOrderCancelActions),
    autoLinkPopupWindows: booleanOrOn(s.autoLinkPopupWindows),
    orderAlertTimeoutSeconds: normalizeAlertTimeoutSeconds(ms(s.orderAlertTimeoutMs)),
    orderAlertSoundEnabled: booleanOrOn(s.orderAlertSoundEnabled),
    orderAlertSoundRepeatEnabled: booleanOrOn(s.orderAlertSoundRepeatEnabled),
    orderAlertSoundRepeatIntervalSeconds: normalizeRepeatIntervalSeconds(
      ms(s.orderAlertSoundRepeatIntervalMs),
    ),
    network: normalizeNetwork(s.network),
    settingsRevision: normalizeRevision(s.settingsRevision),
  }
}

/** The eight display members, the ones "ui-preferences" carries. */
export const DISPLAY_MEMBERS = [
  'uiScale',
  'textScale',
  'uiDensity',
  'marketPriceFlashEnabled',
  'hideStrategyContractPrefix',
  'textColorPrimary',
  'textColorSecondary',
  'textColorTable',
] as const
export type DisplayMember = (typeof DISPLAY_MEMBERS)[number]
export type DisplayPatch = Partial<Pick<AppSettingsValues, DisplayMember>>

/** The display members of a settings object, each normalised; members it lacks stay out. */
export function displayPatchFrom(value: unknown): DisplayPatch {
  const s = isRecord(value) ? value : {}
  const patch: DisplayPatch = {}
  if ('uiScale' in s) patch.uiScale = normalizeScale(s.uiScale)
  if ('textScale' in s) patch.textScale = normalizeScale(s.textScale)
  if ('uiDensity' in s) patch.uiDensity = normalizeDensity(s.uiDensity)
  if ('marketPriceFlashEnabled' in s)
    patch.marketPriceFlashEnabled = onUnlessFalse(s.marketPriceFlashEnabled)
  if ('hideStrategyContractPrefix' in s)
    patch.hideStrategyContractPrefix = s.hideStrategyContractPrefix === true
  for (const member of ['textColorPrimary', 'textColorSecondary', 'textColorTable'] as const)
    if (member in s) patch[member] = normalizeColor(s[member])
  return patch
}
