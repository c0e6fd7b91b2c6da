// The page's update flow: the signed update check, the install (download, the back end's stop,
// the installer, the restart), every phase written with a runtime snapshot to the updater log,
// and the older releases of the installed channel for the rollback card.
//
// One module state per page: the offered update (`pendingUpdate`), the running install
// (`activeInstall`) and a counter that marks the newest check (`checkRun`); only the newest check
// may set or report an update, and an install voids every running check.

import { getAppName, getAppVersion } from '@/shell/app-info'
import { invoke } from '@/shell'
import policy from '@/shared/release-policy.json'
import {
  assertCompatibleReleaseVersion,
  isCompatibleReleaseVersion,
  releaseNamespace,
} from './release-policy'
import { compareReleaseVersions } from './release-version'
import {
  appendUpdateRuntimeLog,
  checkSignedUpdate,
  fetchReleaseJson,
  getUpdateRuntimeDiagnostics,
  prepareUpdateInstall,
  requestUpdateRestart,
  type AppUpdate,
  type UpdateDownloadEvent,
  type UpdateRuntimeDiagnostics,
} from './release_cm'

export const UPDATE_CHECK_TIMEOUT_MS = 30_000
export const UPDATE_INSTALL_TIMEOUT_MS = 120_000
export const UPDATE_DIAGNOSTICS_TIMEOUT_MS = 500
export const UPDATE_RUNTIME_LOG_TIMEOUT_MS = 500
export const MAX_ERROR_SERIALIZATION_DEPTH = 5
// The same build setting as the back end's release host, so that both sides name one server.
export const RELEASE_BASE_URL = `https://${
  typeof __OZMIRA_RELEASE_HOST__ === 'string' ? __OZMIRA_RELEASE_HOST__ : 'releases.ozmira.com'
}`
export const WINDOWS_PLATFORM_KEY = 'windows-x86_64'
export const MACOS_PLATFORM_KEY = 'darwin-aarch64'

export interface UpdaterCheckResult {
  available: boolean
  currentVersion: string
  version: string | null
  date?: string
  body?: string
  warning?: 'missingPlatform'
}

export interface RollbackRelease {
  version: string
  url: string
  notes?: string
  date?: string
}

export interface RollbackReleaseHistory {
  available: boolean
  currentVersion: string
  channel: string | null
  releases: RollbackRelease[]
}

export type UpdateDownloadCallback = (event: UpdateDownloadEvent) => void

let pendingUpdate: AppUpdate | null = null
let activeInstall: Promise<never> | null = null
let checkRun = 0

/** For tests: the module as a fresh page has it. */
export function resetAppUpdaterState(): void {
  pendingUpdate = null
  activeInstall = null
  checkRun = 0
}

const never = (): Promise<never> => new Promise<never>(() => {})

function closeQuietly(update: AppUpdate | null): void {
  if (!update) return
  update.close().catch((error: unknown) => {
    console.warn('[updater] could not close update resource', error)
  })
}

function updateSummary(update: AppUpdate) {
  return {
    currentVersion: update.currentVersion,
    version: update.version,
    date: update.date,
    body: update.body,
  }
}

function notAvailable(currentVersion: string): UpdaterCheckResult {
  return { available: false, currentVersion, version: null }
}

function fromPending(currentVersion: string): UpdaterCheckResult {
  if (!pendingUpdate) return notAvailable(currentVersion)
  const result: UpdaterCheckResult = {
    available: true,
    currentVersion: pendingUpdate.currentVersion,
    version: pendingUpdate.version,
  }
  if (pendingUpdate.date !== undefined) result.date = pendingUpdate.date
  if (pendingUpdate.body !== undefined) result.body = pendingUpdate.body
  return result
}

/** Settles with `promise`, or with `fallback` once `ms` have passed. */
function raceTimeout<T>(promise: Promise<T>, ms: number, fallback: () => T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => resolve(fallback()), ms)
    promise.then(
      (value) => {
        clearTimeout(timer)
        resolve(value)
      },
      (error: unknown) => {
        clearTimeout(timer)
        reject(error)
      },
    )
  })
}

async function readDiagnostics(): Promise<UpdateRuntimeDiagnostics | null> {
  try {
    return await raceTimeout<UpdateRuntimeDiagnostics | null>(
      // A failed snapshot is only warned of: a phase is never held up or shown for it.
      getUpdateRuntimeDiagnostics({ silent: true }),
      UPDATE_DIAGNOSTICS_TIMEOUT_MS,
      () => null,
    )
  } catch (error) {
    console.warn('[updater] failed to read runtime diagnostics', error)
    return null
  }
}

/** One phase, with a snapshot unless told otherwise; a late or failed write only warns. */
async function logPhase(
  phase: string,
  context: Record<string, unknown>,
  options: { diagnostics?: boolean } = {},
): Promise<void> {
  const payload: Record<string, unknown> = { ...context }
  if (options.diagnostics !== false) payload.diagnostics = await readDiagnostics()
  console.info(`[updater] ${phase}`, payload)
  try {
    await raceTimeout(
      appendUpdateRuntimeLog(phase, payload, { silent: true }).then(() => true),
      UPDATE_RUNTIME_LOG_TIMEOUT_MS,
      () => {
        console.warn('[updater] failed to persist updater runtime log', phase, 'timed out')
        return false
      },
    )
  } catch (error) {
    console.warn('[updater] failed to persist updater runtime log', phase, error)
  }
}

function errorObject(value: unknown): value is Error {
  return value instanceof Error
}

const NESTED_ERROR_KEYS = ['cause', 'source', 'innerError', 'originalError'] as const

/** An error as plain data for the log: nested causes to depth 5, a cycle marked once seen. */
export function serializeUpdaterError(error: unknown): Record<string, unknown> {
  const seen = new Set<object>()
  const serialize = (value: unknown, depth: number): Record<string, unknown> => {
    if (depth >= MAX_ERROR_SERIALIZATION_DEPTH) {
      return { value: '[max error serialization depth reached]' }
    }
    if (errorObject(value)) {
      const out: Record<string, unknown> = {
        name: value.name,
        message: value.message,
        stack: value.stack,
      }
      for (const key of NESTED_ERROR_KEYS) {
        if (key in value)
          out[key] = serialize((value as unknown as Record<string, unknown>)[key], depth + 1)
      }
      return out
    }
    if (typeof value === 'object' && value !== null) {
      if (seen.has(value)) return { value: '[circular error reference]' }
      seen.add(value)
      const out: Record<string, unknown> = {
        constructorName: (value as { constructor?: { name?: string } }).constructor?.name,
      }
      for (const [key, member] of Object.entries(value)) {
        out[key] = (NESTED_ERROR_KEYS as readonly string[]).includes(key)
          ? serialize(member, depth + 1)
          : member
      }
      return out
    }
    return { value: String(value) }
  }
  return serialize(error, 0)
}

function errorText(error: unknown): string {
  if (errorObject(error)) return error.message
  if (typeof error === 'string') return error
  if (typeof error === 'object' && error !== null) {
    const record = error as { errorMsg?: unknown; message?: unknown }
    if (typeof record.errorMsg === 'string') return record.errorMsg
    if (typeof record.message === 'string') return record.message
    try {
      return JSON.stringify(error)
    } catch {
      return String(error)
    }
  }
  return String(error)
}

const MISSING_PLATFORM_PATTERNS = [
  /platform\s+[A-Za-z0-9_-]+\s+was not found (?:on|in) the response\s+platforms\s+object/i,
  /none of the fallback platforms .+ were found in the response\s+platforms\s+object/i,
]

/** The feed has no entry for this platform: a warning, not a failure. */
export function isMissingSignedUpdatePlatformError(error: unknown): boolean {
  const text = errorText(error).replace(/[`'"]/g, '')
  return MISSING_PLATFORM_PATTERNS.some((pattern) => pattern.test(text))
}

export async function checkForAppUpdate(): Promise<UpdaterCheckResult> {
  checkRun += 1
  const run = checkRun
  const currentVersion = await getAppVersion()
  if (activeInstall) {
    console.info('[updater] skipping signed update check because install is already active')
    return fromPending(currentVersion)
  }
  const started = Date.now()
  const superseded = () => run !== checkRun || activeInstall !== null
  await logPhase('check-start', { currentVersion, cachedPendingUpdate: pendingUpdate !== null })
  let update: AppUpdate | null
  try {
    console.info('[updater] invoking signed update check')
    update = await checkSignedUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS })
  } catch (error) {
    if (superseded()) return notAvailable(currentVersion)
    closeQuietly(pendingUpdate)
    pendingUpdate = null
    const elapsedMs = Date.now() - started
    if (isMissingSignedUpdatePlatformError(error)) {
      console.info('[updater] no signed update payload for current platform')
      await logPhase('check-missing-platform', {
        currentVersion,
        elapsedMs,
        error: errorText(error),
      })
      return { ...notAvailable(currentVersion), warning: 'missingPlatform' }
    }
    console.warn('[updater] check failed', error)
    await logPhase('check-failed', {
      currentVersion,
      cachedPendingUpdate: false,
      elapsedMs,
      error: serializeUpdaterError(error),
    })
    throw error
  }
  if (superseded()) {
    closeQuietly(update)
    return notAvailable(currentVersion)
  }
  if (update && !isCompatibleReleaseVersion(update.version)) {
    closeQuietly(update)
    update = null
  }
  if (update) {
    if (pendingUpdate && pendingUpdate !== update) closeQuietly(pendingUpdate)
    pendingUpdate = update
  }
  const elapsedMs = Date.now() - started
  if (!update) {
    await logPhase('check-empty', { currentVersion, elapsedMs })
    return notAvailable(currentVersion)
  }
  await logPhase('check-success', { currentVersion, elapsedMs, update: updateSummary(update) })
  if (superseded()) return notAvailable(currentVersion)
  return fromPending(currentVersion)
}

async function exitAfterFailedInstall(): Promise<void> {
  try {
    await invoke('plugin:process|exit', { code: 0 })
  } catch (error) {
    console.error('[updater] forced process exit failed after install failure', error)
  }
}

async function runInstall(onEvent: UpdateDownloadCallback): Promise<never> {
  const currentVersion = await getAppVersion()
  const started = Date.now()
  const elapsed = () => Date.now() - started
  await logPhase('install-start', { currentVersion, cachedPendingUpdate: pendingUpdate !== null })
  if (!pendingUpdate) {
    try {
      console.info('[updater] invoking signed update check for install')
      pendingUpdate = await checkSignedUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS })
      console.info('[updater] install check completed')
    } catch (error) {
      await logPhase('install-check-failed', {
        currentVersion,
        cachedPendingUpdate: false,
        elapsedMs: elapsed(),
        error: serializeUpdaterError(error),
      })
      throw error
    }
  }
  const update = pendingUpdate
  if (!update) throw new Error('No pending update is available.')
  if (!isCompatibleReleaseVersion(update.version)) {
    pendingUpdate = null
    closeQuietly(update)
    assertCompatibleReleaseVersion(update.version)
  }
  const targetVersion = update.version
  let shutDown = false
  try {
    await logPhase('download-start', {
      currentVersion,
      targetUpdate: updateSummary(update),
      timeoutMs: UPDATE_INSTALL_TIMEOUT_MS,
    })
    await update.download(onEvent, { timeout: UPDATE_INSTALL_TIMEOUT_MS })
    assertCompatibleReleaseVersion(update.version)
    await logPhase('download-complete', { currentVersion, targetVersion, elapsedMs: elapsed() })
    await logPhase('prepare-start', { currentVersion, targetVersion })
    await prepareUpdateInstall()
    shutDown = true
    void logPhase('prepare-complete', { currentVersion, targetVersion, elapsedMs: elapsed() })
    void logPhase('install-start-native', { currentVersion, targetVersion })
    await update.install()
    pendingUpdate = null
    void logPhase('install-complete-native', {
      currentVersion,
      targetVersion,
      elapsedMs: elapsed(),
    })
    void logPhase('restart-request-start', { currentVersion, targetVersion })
    await requestUpdateRestart()
    void logPhase('restart-request-complete', {
      currentVersion,
      targetVersion,
      elapsedMs: elapsed(),
    })
    return never()
  } catch (error) {
    if (!shutDown) {
      pendingUpdate = update
      console.warn('[updater] install failed', error)
      await logPhase('install-failed', {
        currentVersion,
        targetVersion,
        elapsedMs: elapsed(),
        error: serializeUpdaterError(error),
      })
      throw error
    }
    // The back end is down: the program must not be left running. Restart, else exit.
    pendingUpdate = null
    const elapsedMs = elapsed()
    void logPhase(
      'install-failed',
      {
        currentVersion,
        targetVersion,
        elapsedMs,
        error: serializeUpdaterError(error),
        nonRecoverable: true,
      },
      { diagnostics: false },
    )
    void readDiagnostics().then((diagnostics) => {
      console.info('[updater] install diagnostics after failure', diagnostics)
      void logPhase('install-diagnostics-after-failure', {
        currentVersion,
        targetVersion,
        elapsedMs,
        nonRecoverable: true,
      })
    })
    console.error('[updater] install failed after graceful shutdown; requesting process restart')
    try {
      await requestUpdateRestart()
    } catch (restartError) {
      console.error(
        '[updater] backend restart request failed after install failure; forcing process exit',
        restartError,
      )
      await exitAfterFailedInstall()
    }
    return never()
  }
}

/** The install; settles only by failing before the back end stopped. A second call joins it. */
export function installPendingAppUpdate(onEvent: UpdateDownloadCallback): Promise<never> {
  if (activeInstall) return activeInstall
  checkRun += 1
  const install = runInstall(onEvent)
  activeInstall = install
  install.catch(() => {
    if (activeInstall === install) activeInstall = null
  })
  return install
}

/** The policy's channel for a product name, or null (the "kq" products have none). */
export function resolveUpdaterChannelFromProductName(name: string): string | null {
  const lowered = name.trim().toLowerCase()
  if (lowered === '') return null
  if (lowered === policy.vkmTerminalVeskProductName.toLowerCase()) {
    return policy.vkmTerminalVeskChannel
  }
  const mode = lowered.includes('vkm') ? 'vkm' : lowered.includes('kq') ? 'kq' : null
  if (mode === null) return null
  const channel = lowered.includes('terminal') ? `${mode}-terminal` : mode
  return policy.channels.includes(channel) ? channel : null
}

export function buildReleaseHistoryManifestUrl(channel: string, base = RELEASE_BASE_URL): string {
  return `${base.replace(/\/+$/, '')}/${releaseNamespace}/${channel}/releases.json`
}

export function resolveRollbackPlatformKey(
  platform: string = typeof navigator === 'undefined' ? '' : navigator.platform,
  userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent,
): string {
  const text = `${platform} ${userAgent}`
  return /\bMac|Darwin|macOS/i.test(text) ? MACOS_PLATFORM_KEY : WINDOWS_PLATFORM_KEY
}

function isMissingFileText(text: string): boolean {
  return /\bENOENT\b/i.test(text) || /no such file/i.test(text)
}

async function readHistoryPayload(address: string): Promise<unknown> {
  try {
    return JSON.parse(await fetchReleaseJson(address)) as unknown
  } catch (error) {
    if (isMissingFileText(errorText(error))) return null
    console.warn(
      '[updater] native rollback release history fetch failed; falling back to browser fetch',
      error,
    )
  }
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), UPDATE_CHECK_TIMEOUT_MS)
  try {
    const response = await fetch(address, {
      cache: 'no-store',
      redirect: 'error',
      signal: controller.signal,
    })
    if (response.status === 404) return null
    if (response.status === 500 && isMissingFileText(await response.clone().text())) return null
    if (response.status < 200 || response.status > 299) {
      throw new Error(`Rollback release history request failed: ${response.status}`)
    }
    return (await response.json()) as unknown
  } finally {
    clearTimeout(timer)
  }
}

const VESK_BUILD_FOLDER = /^[0-9a-f]{64}\/$/

function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined
}

function folderOf(path: string): string {
  return path.slice(0, path.lastIndexOf('/') + 1)
}

function readRollbackRelease(
  entry: unknown,
  platformKey: string,
  productName: string,
  manifestAddress: string,
): RollbackRelease | null {
  if (typeof entry !== 'object' || entry === null) return null
  const record = entry as Record<string, unknown>
  const version = nonBlank(record.version)
  if (version === undefined) return null
  const platforms = record.platforms
  if (typeof platforms !== 'object' || platforms === null) return null
  const artifact = (platforms as Record<string, unknown>)[platformKey]
  if (typeof artifact !== 'object' || artifact === null) return null
  const { url: rawUrl, signature } = artifact as Record<string, unknown>
  if (typeof rawUrl !== 'string' || nonBlank(signature) === undefined) return null
  const url = rawUrl.trim()
  const suffix = platformKey === MACOS_PLATFORM_KEY ? 'aarch64.app.tar.gz' : 'x64_en-US.msi'
  let parsed: URL
  let manifest: URL
  let fileName: string
  try {
    parsed = new URL(url)
    manifest = new URL(manifestAddress)
    fileName = decodeURIComponent(parsed.pathname.slice(parsed.pathname.lastIndexOf('/') + 1))
  } catch {
    return null
  }
  const folder = folderOf(parsed.pathname)
  const manifestFolder = folderOf(manifest.pathname)
  const veskFolder = `/${releaseNamespace}/${policy.vkmTerminalVeskChannel}/`
  const veskBuilds = `${manifestFolder}${policy.vkmTerminalVeskBuildDirectory}/`
  const inVeskBuild =
    productName === policy.vkmTerminalVeskProductName &&
    manifestFolder === veskFolder &&
    folder.startsWith(veskBuilds) &&
    VESK_BUILD_FOLDER.test(folder.slice(veskBuilds.length))
  const accepted =
    parsed.origin === manifest.origin &&
    (folder === manifestFolder || inVeskBuild) &&
    parsed.username === '' &&
    parsed.password === '' &&
    !url.includes('?') &&
    !url.includes('#') &&
    fileName === `${productName}_${version}_${suffix}`
  if (!accepted) return null
  const release: RollbackRelease = { version, url }
  const notes = nonBlank(record.notes)
  if (notes !== undefined) release.notes = notes
  const date = nonBlank(record.pub_date) ?? nonBlank(record.date)
  if (date !== undefined) release.date = date
  return release
}

/** Up to five older releases of this generation that the installed channel publishes. */
export async function checkRollbackReleases(): Promise<RollbackReleaseHistory> {
  const [currentVersion, productName] = await Promise.all([getAppVersion(), getAppName()])
  const channel = resolveUpdaterChannelFromProductName(productName)
  const platformKey = resolveRollbackPlatformKey()
  if (channel === null) return { available: false, currentVersion, channel: null, releases: [] }
  const address = buildReleaseHistoryManifestUrl(channel)
  console.info('[updater] checking rollback release history', {
    currentVersion,
    productName,
    channel,
    platformKey,
    address,
  })
  const payload = await readHistoryPayload(address)
  const entries =
    typeof payload === 'object' &&
    payload !== null &&
    Array.isArray((payload as { releases?: unknown }).releases)
      ? (payload as { releases: unknown[] }).releases
      : []
  const releases: RollbackRelease[] = []
  for (const entry of entries) {
    const release = readRollbackRelease(entry, platformKey, productName, address)
    if (!release || !isCompatibleReleaseVersion(release.version)) continue
    if (compareReleaseVersions(release.version, currentVersion) >= 0) continue
    releases.push(release)
    if (releases.length === 5) break
  }
  return { available: releases.length > 0, currentVersion, channel, releases }
}
