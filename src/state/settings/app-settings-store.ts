// The window's application settings (all but theme and language): started from the settings the
// window was opened with, changed here by the user (saved in three coalesced patches, one request
// at a time, in order) and by the other windows (on the settings channels). Replies and messages
// are applied by the settings revision, so every window converges on the back end's latest;
// nothing is written to browser storage.
import { defineStore } from 'pinia'
import { computed, reactive, toRefs } from 'vue'
import { setMarketPriceFlashEnabled } from '@/application/marketdata/market-price-flash'
import { SettingsService } from '@/application/services/general_services/settings_service'
import { readAppSettingsBootstrap } from '@/bootstrap/window'
import { warnMalformed, windowChannel } from '@/channels'
import { i18n } from '@/i18n'
import { shellBridge } from '@/shell'
import type {
  AppEnvironment,
  AppSettingsUpdateRequest,
  NetworkEndpoint,
  NetworkSettings,
  PersistedAppSettingsCommit,
} from '@/shared/events.generated'
import {
  applyTextColorsToRoot,
  applyTextScaleToRoot,
  applyUiDensityToRoot,
  applyUiScaleToRoot,
} from './root-element'
import {
  DEFAULT_SETTINGS,
  DISPLAY_MEMBERS,
  TV_MODE_UI_SCALE,
  UI_SCALE_STEPS,
  booleanOrOn,
  defaultNetwork,
  displayPatchFrom,
  messageRevision,
  normalizeAlertTimeoutSeconds,
  normalizeColor,
  normalizeDensity,
  normalizeEndpoints,
  normalizeNetwork,
  normalizeRepeatIntervalSeconds,
  normalizeRevision,
  normalizeScale,
  onUnlessFalse,
  sanitizePort,
  settingsFromBootstrap,
  type AppSettingsValues,
  type DisplayPatch,
} from './settings-values'

export { DEFAULT_SETTINGS } from './settings-values'
export {
  applyTextColorsToRoot,
  applyTextScaleToRoot,
  applyUiDensityToRoot,
  applyUiScaleToRoot,
  getUiDensityScale,
} from './root-element'

type PatchKind = 'display' | 'orderConfirm' | 'orderAlert'
type PatchKey = keyof AppSettingsUpdateRequest
// A request's members as the queues hold them (the values are the store's, already normalised).
type Patch = Partial<Record<PatchKey, unknown>>
type Member = Exclude<keyof AppSettingsValues, 'activeEnv' | 'network' | 'settingsRevision'>

// Each saved preference: its request member, its patch, its window-global member and how its
// value is written for both (the alert times travel in milliseconds).
interface MemberRow {
  key: PatchKey
  patch: PatchKind
  global: string
  wire?: (value: unknown) => unknown
}
const toMs = (value: unknown): unknown => Math.round((value as number) * 1000)
const MEMBERS: Record<Member, MemberRow> = {
  uiScale: { key: 'ui_scale', patch: 'display', global: 'uiScale' },
  textScale: { key: 'text_scale', patch: 'display', global: 'textScale' },
  uiDensity: { key: 'ui_density', patch: 'display', global: 'uiDensity' },
  marketPriceFlashEnabled: {
    key: 'market_price_flash_enabled',
    patch: 'display',
    global: 'marketPriceFlashEnabled',
  },
  hideStrategyContractPrefix: {
    key: 'hide_strategy_contract_prefix',
    patch: 'display',
    global: 'hideStrategyContractPrefix',
  },
  textColorPrimary: { key: 'text_color_primary', patch: 'display', global: 'textColorPrimary' },
  textColorSecondary: {
    key: 'text_color_secondary',
    patch: 'display',
    global: 'textColorSecondary',
  },
  textColorTable: { key: 'text_color_table', patch: 'display', global: 'textColorTable' },
  confirmCloseActions: {
    key: 'confirm_close_actions',
    patch: 'display',
    global: 'confirmCloseActions',
  },
  autoLinkPopupWindows: {
    key: 'auto_link_popup_windows',
    patch: 'display',
    global: 'autoLinkPopupWindows',
  },
  confirmOrderAddActions: {
    key: 'confirm_order_add_actions',
    patch: 'orderConfirm',
    global: 'confirmOrderAddActions',
  },
  confirmOrderAmendActions: {
    key: 'confirm_order_amend_actions',
    patch: 'orderConfirm',
    global: 'confirmOrderAmendActions',
  },
  confirmOrderCancelActions: {
    key: 'confirm_order_cancel_actions',
    patch: 'orderConfirm',
    global: 'confirmOrderCancelActions',
  },
  orderAlertTimeoutSeconds: {
    key: 'order_alert_timeout_ms',
    patch: 'orderAlert',
    global: 'orderAlertTimeoutMs',
    wire: toMs,
  },
  orderAlertSoundEnabled: {
    key: 'order_alert_sound_enabled',
    patch: 'orderAlert',
    global: 'orderAlertSoundEnabled',
  },
  orderAlertSoundRepeatEnabled: {
    key: 'order_alert_sound_repeat_enabled',
    patch: 'orderAlert',
    global: 'orderAlertSoundRepeatEnabled',
  },
  orderAlertSoundRepeatIntervalSeconds: {
    key: 'order_alert_sound_repeat_interval_ms',
    patch: 'orderAlert',
    global: 'orderAlertSoundRepeatIntervalMs',
    wire: toMs,
  },
}
const MEMBER_OF_KEY = new Map<PatchKey, Member>(
  (Object.entries(MEMBERS) as [Member, MemberRow][]).map(([member, row]) => [row.key, member]),
)

const FAILURE_LOGS: Record<PatchKind, string> = {
  display: '[AppSettingsStore] Failed to update ui preferences',
  orderConfirm: '[AppSettingsStore] Failed to update order confirmation preferences',
  orderAlert: '[AppSettingsStore] Failed to update order alert preferences',
}

/** What this window tells the others after a reply: the display members at `revision`. */
export interface PersistedUiPreferencesMessage {
  revision: number
  patch: DisplayPatch
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Replaces the window global with its members overlaid by `changes` (never changed in place). */
function mergeIntoGlobal(changes: Record<string, unknown>): void {
  if (typeof window === 'undefined') return
  const before = readAppSettingsBootstrap() ?? {}
  window.__APP_SETTINGS__ = Object.freeze({ ...before, ...changes })
}

function applyDisplayToRoot(values: AppSettingsValues): void {
  applyUiScaleToRoot(values.uiScale)
  applyTextScaleToRoot(values.textScale)
  applyUiDensityToRoot(values.uiDensity)
  applyTextColorsToRoot({
    primary: values.textColorPrimary,
    secondary: values.textColorSecondary,
    table: values.textColorTable,
  })
}

/**
 * Before the application mounts: the injected settings refreshed by get_app_settings (the
 * reply's members win), then the display preferences on the root element. Outside the desktop
 * program only the injected ones are applied; a failed read keeps them, with a warning.
 */
export async function ensureAppSettingsBootstrap(): Promise<void> {
  if (shellBridge() !== undefined) {
    try {
      const read = await SettingsService.getAppSettings()
      if (isRecord(read)) mergeIntoGlobal(read)
    } catch {
      console.warn('[settings/bootstrap] Failed to hydrate app settings before mount.')
    }
  }
  const settings = readAppSettingsBootstrap()
  setMarketPriceFlashEnabled(settings?.marketPriceFlashEnabled !== false)
  if (settings && typeof settings.uiScale === 'number' && typeof settings.uiDensity === 'string') {
    const values = settingsFromBootstrap({ textScale: 100, ...settings })
    applyDisplayToRoot(values)
  }
}

export const useAppSettingsStore = defineStore('app-settings', () => {
  const injected = readAppSettingsBootstrap()
  const state = reactive<AppSettingsValues>(settingsFromBootstrap(injected))
  // The saved network is known once the window has one from the back end: until then its local
  // placeholders must not overwrite it.
  let networkKnown = isRecord(injected?.network)

  const pending: Record<PatchKind, Patch> = { display: {}, orderConfirm: {}, orderAlert: {} }
  let displayInFlight: Patch | null = null
  const running: Record<PatchKind, boolean> = {
    display: false,
    orderConfirm: false,
    orderAlert: false,
  }
  const stoppedByFailures: Record<PatchKind, boolean> = {
    display: false,
    orderConfirm: false,
    orderAlert: false,
  }
  const deferred: Record<PatchKind, boolean> = {
    display: false,
    orderConfirm: false,
    orderAlert: false,
  }
  let settingsPersistenceFence = 0
  let chain: Promise<unknown> = Promise.resolve()
  const buffered = new Map<number, DisplayPatch>()

  const channels = {
    ui: windowChannel('ui-preferences'),
    closeConfirm: windowChannel('close-confirm-settings'),
    interaction: windowChannel('interaction-settings'),
    orderConfirm: windowChannel('order-confirm-settings'),
    orderAlert: windowChannel('order-alert-settings'),
  }

  // ---- values, the root element and the global ----

  function wireValue(member: Member): unknown {
    const row = MEMBERS[member]
    const value = state[member]
    return row.wire ? row.wire(value) : value
  }

  function writeGlobal(members: readonly Member[]): void {
    const changes: Record<string, unknown> = {}
    for (const member of members) changes[MEMBERS[member].global] = wireValue(member)
    mergeIntoGlobal(changes)
  }

  function writeRoot(member: Member): void {
    if (member === 'uiScale') applyUiScaleToRoot(state.uiScale)
    else if (member === 'textScale') applyTextScaleToRoot(state.textScale)
    else if (member === 'uiDensity') applyUiDensityToRoot(state.uiDensity)
    else if (member.startsWith('textColor'))
      applyTextColorsToRoot({
        primary: state.textColorPrimary,
        secondary: state.textColorSecondary,
        table: state.textColorTable,
      })
  }

  function setMember<M extends Member>(member: M, value: AppSettingsValues[M]): void {
    ;(state as AppSettingsValues)[member] = value
    writeRoot(member)
    if (member === 'marketPriceFlashEnabled')
      setMarketPriceFlashEnabled(state.marketPriceFlashEnabled)
  }

  // ---- the save queue ----

  /** Every update of this window, one at a time and in order, whatever the one before did. */
  function persistSettingsPatch(patch: Patch): Promise<PersistedAppSettingsCommit> {
    const run = chain.then(
      () => SettingsService.updateAppSettings(patch as AppSettingsUpdateRequest),
      () => SettingsService.updateAppSettings(patch as AppSettingsUpdateRequest),
    )
    chain = run.catch(() => undefined)
    return run
  }

  function queue(kind: PatchKind, members: Patch): void {
    Object.assign(pending[kind], members)
    stoppedByFailures[kind] = false
    if (kind === 'display') {
      void flush(kind)
    } else if (!deferred[kind]) {
      // One start for a burst: changes made in one handler leave in one request.
      deferred[kind] = true
      setTimeout(() => {
        deferred[kind] = false
        void flush(kind)
      }, 0)
    }
  }

  function queueMembers(members: readonly Member[]): void {
    const byKind: Partial<Record<PatchKind, Patch>> = {}
    for (const member of members) {
      const row = MEMBERS[member]
      ;(byKind[row.patch] ??= {})[row.key] = wireValue(member)
    }
    for (const kind of Object.keys(byKind) as PatchKind[]) queue(kind, byKind[kind] ?? {})
  }

  /** The current values of a sent patch's members, for those the newer pending ones leave. */
  function requeueCurrent(kind: PatchKind, sent: Patch, onlyChanged: boolean): void {
    const again: Patch = {}
    for (const key of Object.keys(sent) as PatchKey[]) {
      const member = MEMBER_OF_KEY.get(key)
      if (member === undefined || key in pending[kind]) continue
      const current = wireValue(member)
      if (!onlyChanged || current !== sent[key]) again[key] = current
    }
    pending[kind] = { ...again, ...pending[kind] }
  }

  async function flush(kind: PatchKind): Promise<void> {
    if (running[kind]) return
    running[kind] = true
    const generation = settingsPersistenceFence
    let failures = 0
    try {
      while (Object.keys(pending[kind]).length > 0) {
        const sent = pending[kind]
        pending[kind] = {}
        if (kind === 'display') displayInFlight = sent
        try {
          const reply = await persistSettingsPatch(sent)
          if (kind === 'display') displayInFlight = null
          if (generation !== settingsPersistenceFence) return
          if (kind === 'display') publishPersistedUiPreferences(reply)
          requeueCurrent(kind, sent, true)
          failures = 0
        } catch (failure) {
          if (kind === 'display') displayInFlight = null
          if (generation !== settingsPersistenceFence) return
          console.error(FAILURE_LOGS[kind], failure)
          requeueCurrent(kind, sent, false)
          failures += 1
          if (failures >= 2) {
            stoppedByFailures[kind] = true
            return
          }
        }
      }
    } finally {
      running[kind] = false
      if (kind === 'display') {
        displayInFlight = null
        drain()
      }
      // A change made while an older generation's request was out still goes.
      if (!stoppedByFailures[kind] && Object.keys(pending[kind]).length > 0) void flush(kind)
    }
  }

  // ---- replies and "ui-preferences" by revision ----

  function locallyChanging(): Set<string> {
    const keys = new Set<string>(Object.keys(pending.display))
    if (displayInFlight) for (const key of Object.keys(displayInFlight)) keys.add(key)
    return keys
  }

  function applyDisplayPatch(patch: DisplayPatch, skip: Set<string>): void {
    const applied: Member[] = []
    for (const member of DISPLAY_MEMBERS) {
      if (!(member in patch) || skip.has(MEMBERS[member].key)) continue
      setMember(member, patch[member] as never)
      applied.push(member)
    }
    writeGlobal(applied)
  }

  function drain(): void {
    const busy = Object.keys(pending.display).length > 0 || displayInFlight !== null
    if (busy && !stoppedByFailures.display) return
    // Stopped on failures: what the others saved is taken without the members still pending here.
    const skip = busy ? locallyChanging() : new Set<string>()
    for (const revision of [...buffered.keys()].sort((a, b) => a - b)) {
      const patch = buffered.get(revision) as DisplayPatch
      buffered.delete(revision)
      if (revision <= state.settingsRevision) continue
      applyDisplayPatch(patch, skip)
      state.settingsRevision = revision
    }
  }

  function publishPersistedUiPreferences(reply: PersistedAppSettingsCommit): void {
    const revision = normalizeRevision(reply?.settingsRevision)
    if (revision <= state.settingsRevision) {
      drain()
      return
    }
    const patch = displayPatchFrom(isRecord(reply.settings) ? reply.settings : {})
    applyDisplayPatch(patch, locallyChanging())
    state.settingsRevision = revision
    const message: PersistedUiPreferencesMessage = { revision, patch }
    channels.ui.post(message)
    drain()
  }

  channels.ui.subscribe((message) => {
    const revision = isRecord(message) ? messageRevision(message.revision) : undefined
    if (!isRecord(message) || !isRecord(message.patch) || revision === undefined) {
      warnMalformed('ui-preferences', message)
      return
    }
    if (revision <= state.settingsRevision) return
    buffered.set(revision, displayPatchFrom(message.patch))
    drain()
  })

  // ---- the other preferences' channels ----

  /** A value another window set: taken, and a pending save of it here saves that value. */
  function takeFromOtherWindow(members: Partial<Record<Member, unknown>>): void {
    const taken: Member[] = []
    for (const [member, value] of Object.entries(members) as [Member, unknown][]) {
      if (state[member] === value) continue
      setMember(member, value as never)
      taken.push(member)
    }
    for (const member of Object.keys(members) as Member[]) {
      const row = MEMBERS[member]
      if (row.key in pending[row.patch]) pending[row.patch][row.key] = wireValue(member)
    }
    writeGlobal(taken)
  }

  channels.closeConfirm.subscribe((message) => {
    takeFromOtherWindow({ confirmCloseActions: booleanOrOn(message) })
  })
  channels.interaction.subscribe((message) => {
    if (!isRecord(message)) return warnMalformed('interaction-settings', message)
    if ('autoLinkPopupWindows' in message)
      takeFromOtherWindow({ autoLinkPopupWindows: booleanOrOn(message.autoLinkPopupWindows) })
  })
  channels.orderConfirm.subscribe((message) => {
    if (!isRecord(message)) return warnMalformed('order-confirm-settings', message)
    const taken: Partial<Record<Member, unknown>> = {}
    for (const member of [
      'confirmOrderAddActions',
      'confirmOrderAmendActions',
      'confirmOrderCancelActions',
    ] as const)
      if (typeof message[member] === 'boolean') taken[member] = message[member]
    takeFromOtherWindow(taken)
  })
  channels.orderAlert.subscribe((message) => {
    if (!isRecord(message)) return warnMalformed('order-alert-settings', message)
    const taken: Partial<Record<Member, unknown>> = {}
    if ('orderAlertTimeoutSeconds' in message)
      taken.orderAlertTimeoutSeconds = normalizeAlertTimeoutSeconds(
        message.orderAlertTimeoutSeconds,
      )
    if ('orderAlertSoundRepeatIntervalSeconds' in message)
      taken.orderAlertSoundRepeatIntervalSeconds = normalizeRepeatIntervalSeconds(
        message.orderAlertSoundRepeatIntervalSeconds,
      )
    for (const member of ['orderAlertSoundEnabled', 'orderAlertSoundRepeatEnabled'] as const)
      if (typeof message[member] === 'boolean') taken[member] = message[member]
    takeFromOtherWindow(taken)
  })

  // ---- local changes ----

  /** A display member set here: root element, global, display patch; the others learn it from the reply. */
  function changeDisplay<M extends Member>(member: M, value: AppSettingsValues[M]): void {
    if (state[member] === value) return
    setMember(member, value)
    writeGlobal([member])
    queueMembers([member])
  }

  const setUiScale = (v: unknown) => changeDisplay('uiScale', normalizeScale(v))
  const setTextScale = (v: unknown) => changeDisplay('textScale', normalizeScale(v))
  const setUiDensity = (v: unknown) => changeDisplay('uiDensity', normalizeDensity(v))
  const setMarketPriceFlash = (v: unknown) =>
    changeDisplay('marketPriceFlashEnabled', onUnlessFalse(v))
  const setHideStrategyContractPrefix = (v: unknown) =>
    changeDisplay('hideStrategyContractPrefix', v === true)
  const setTextColorPrimary = (v: unknown) => changeDisplay('textColorPrimary', normalizeColor(v))
  const setTextColorSecondary = (v: unknown) =>
    changeDisplay('textColorSecondary', normalizeColor(v))
  const setTextColorTable = (v: unknown) => changeDisplay('textColorTable', normalizeColor(v))

  /** Members set here and told to the other windows at once on `post`. */
  function changeAndTell(changes: Partial<Record<Member, unknown>>, post: () => void): void {
    const changed = (Object.keys(changes) as Member[]).filter((m) => state[m] !== changes[m])
    if (changed.length === 0) return
    for (const member of changed) setMember(member, changes[member] as never)
    post()
    writeGlobal(changed)
    queueMembers(changed)
  }

  function setConfirmCloseActions(value: unknown): void {
    const next = booleanOrOn(value)
    changeAndTell({ confirmCloseActions: next }, () => channels.closeConfirm.post(next))
  }
  function setAutoLinkPopupWindows(value: unknown): void {
    const next = booleanOrOn(value)
    changeAndTell({ autoLinkPopupWindows: next }, () =>
      channels.interaction.post({ autoLinkPopupWindows: next }),
    )
  }
  function orderConfirmSetter(member: Member) {
    return (value: unknown) => {
      const next = booleanOrOn(value)
      changeAndTell({ [member]: next }, () => channels.orderConfirm.post({ [member]: next }))
    }
  }
  function orderAlertSetter(member: Member, normalize: (value: unknown) => unknown) {
    return (value: unknown) => {
      const next = normalize(value)
      changeAndTell({ [member]: next }, () => channels.orderAlert.post({ [member]: next }))
    }
  }
  const setConfirmOrderAddActions = orderConfirmSetter('confirmOrderAddActions')
  const setConfirmOrderAmendActions = orderConfirmSetter('confirmOrderAmendActions')
  const setConfirmOrderCancelActions = orderConfirmSetter('confirmOrderCancelActions')
  const setOrderAlertTimeoutSeconds = orderAlertSetter(
    'orderAlertTimeoutSeconds',
    normalizeAlertTimeoutSeconds,
  )
  const setOrderAlertSoundEnabled = orderAlertSetter('orderAlertSoundEnabled', booleanOrOn)
  const setOrderAlertSoundRepeatEnabled = orderAlertSetter(
    'orderAlertSoundRepeatEnabled',
    booleanOrOn,
  )
  const setOrderAlertSoundRepeatIntervalSeconds = orderAlertSetter(
    'orderAlertSoundRepeatIntervalSeconds',
    normalizeRepeatIntervalSeconds,
  )

  // ---- resets ----

  function resetTo(members: readonly Member[]): Member[] {
    const changed = members.filter((m) => state[m] !== DEFAULT_SETTINGS[m])
    for (const member of changed) setMember(member, DEFAULT_SETTINGS[member] as never)
    return changed
  }

  function resetTextColorOverrides(): void {
    const changed = resetTo(['textColorPrimary', 'textColorSecondary', 'textColorTable'])
    writeGlobal(changed)
    queueMembers(changed)
  }

  function resetDisplaySettings(): void {
    const changed = resetTo(DISPLAY_MEMBERS)
    writeRoot('textColorPrimary')
    writeGlobal(changed)
    queueMembers(changed)
  }

  function resetInteractionSettings(): void {
    const close = resetTo(['confirmCloseActions'])
    if (close.length > 0) channels.closeConfirm.post(state.confirmCloseActions)
    const confirms = resetTo([
      'confirmOrderAddActions',
      'confirmOrderAmendActions',
      'confirmOrderCancelActions',
    ])
    if (confirms.length > 0)
      channels.orderConfirm.post(Object.fromEntries(confirms.map((m) => [m, state[m]])))
    const link = resetTo(['autoLinkPopupWindows'])
    if (link.length > 0)
      channels.interaction.post({ autoLinkPopupWindows: state.autoLinkPopupWindows })
    const changed = [...close, ...confirms, ...link]
    writeGlobal(changed)
    queueMembers(changed)
  }

  function resetOrderAlertSettings(): void {
    const changed = resetTo([
      'orderAlertTimeoutSeconds',
      'orderAlertSoundEnabled',
      'orderAlertSoundRepeatEnabled',
      'orderAlertSoundRepeatIntervalSeconds',
    ])
    if (changed.length === 0) return
    channels.orderAlert.post(Object.fromEntries(changed.map((m) => [m, state[m]])))
    writeGlobal(changed)
    queueMembers(changed)
  }

  async function resetAllSettings(): Promise<void> {
    settingsPersistenceFence += 1
    for (const kind of Object.keys(pending) as PatchKind[]) {
      pending[kind] = {}
      stoppedByFailures[kind] = false
    }
    buffered.clear()
    const members = Object.keys(MEMBERS) as Member[]
    for (const member of members) setMember(member, DEFAULT_SETTINGS[member] as never)
    applyDisplayToRoot(state)
    writeGlobal(members)
    channels.closeConfirm.post(state.confirmCloseActions)
    channels.orderConfirm.post({
      confirmOrderAddActions: state.confirmOrderAddActions,
      confirmOrderAmendActions: state.confirmOrderAmendActions,
      confirmOrderCancelActions: state.confirmOrderCancelActions,
    })
    channels.interaction.post({ autoLinkPopupWindows: state.autoLinkPopupWindows })
    channels.orderAlert.post({
      orderAlertTimeoutSeconds: state.orderAlertTimeoutSeconds,
      orderAlertSoundEnabled: state.orderAlertSoundEnabled,
      orderAlertSoundRepeatEnabled: state.orderAlertSoundRepeatEnabled,
      orderAlertSoundRepeatIntervalSeconds: state.orderAlertSoundRepeatIntervalSeconds,
    })
    const request: Patch = { monitor_history_retention_days: 30 }
    for (const member of members) request[MEMBERS[member].key] = wireValue(member)
    try {
      publishPersistedUiPreferences(await persistSettingsPatch(request))
    } catch (failure) {
      console.error('[AppSettingsStore] Failed to reset all settings', failure)
    }
  }

  // ---- environment and network ----

  function sendNetworkChange(patch: Patch, failureLog: string): void {
    if (!networkKnown) {
      // The local placeholders would overwrite the saved endpoints.
      console.warn('[AppSettingsStore] The saved network is not known yet; nothing was sent')
      return
    }
    persistSettingsPatch(patch).catch((failure: unknown) => console.error(failureLog, failure))
  }

  function setActiveEnv(env: AppEnvironment): void {
    if (env !== 'production' && env !== 'demo') return
    if (state.activeEnv === env) return
    state.activeEnv = env
    mergeIntoGlobal({ appEnv: env })
    sendNetworkChange({ app_env: env }, '[AppSettingsStore] Failed to update app environment')
  }

  function sendNetwork(): void {
    // A deep copy: the request must not share the store's arrays.
    const network = JSON.parse(JSON.stringify(state.network)) as NetworkSettings
    mergeIntoGlobal({ network })
    sendNetworkChange({ network }, '[AppSettingsStore] Failed to update network settings')
  }

  function updateEndpoint(
    env: AppEnvironment,
    kind: 'trade' | 'marketData',
    endpoint: { ip?: string; port?: unknown },
  ): void {
    const list = state.network[env][kind]
    if (list.length === 0) list.push({ ip: '', port: 0 })
    const first = list[0] as NetworkEndpoint
    if (endpoint.ip !== undefined) first.ip = endpoint.ip
    if (endpoint.port !== undefined) first.port = sanitizePort(endpoint.port)
    sendNetwork()
  }

  function setEnvironmentEndpoints(
    env: AppEnvironment,
    endpoints: { trade?: unknown; marketData?: unknown },
  ): void {
    const fallback = defaultNetwork()[env]
    state.network[env] = {
      trade: normalizeEndpoints(endpoints.trade, fallback.trade),
      marketData: normalizeEndpoints(endpoints.marketData, fallback.marketData),
    }
    sendNetwork()
  }

  function applyNetworkSnapshot(network: unknown): void {
    state.network = normalizeNetwork(network)
    networkKnown = true
  }

  // ---- derived values ----

  const uiMode = computed(() => (state.uiScale >= TV_MODE_UI_SCALE ? 'tv' : 'standard'))
  const isTvMode = computed(() => uiMode.value === 'tv')
  const uiScaleOptions = computed(() => {
    void i18n.global.locale.value
    return UI_SCALE_STEPS.map((value) => ({
      value,
      label: i18n.global.t(
        value >= TV_MODE_UI_SCALE ? 'settings.uiScaleOption.tv' : 'settings.uiScaleOption.standard',
        { value },
      ),
    }))
  })
  const textScaleOptions = computed(() => {
    void i18n.global.locale.value
    return UI_SCALE_STEPS.map((value) => ({
      value,
      label: i18n.global.t('settings.textScaleOption', { value }),
    }))
  })
  const environmentLabel = (env: AppEnvironment): string =>
    i18n.global.t(
      env === 'demo'
        ? 'adapterManagement.environmentDemo'
        : 'adapterManagement.environmentProduction',
    )
  const environmentOptions = computed(() => {
    void i18n.global.locale.value
    return (Object.keys(state.network) as AppEnvironment[]).map((value) => ({
      value,
      label: environmentLabel(value),
    }))
  })
  function rowsOf(kind: 'trade' | 'marketData', word: 'trade' | 'market', suffix: string) {
    void i18n.global.locale.value
    return (Object.keys(state.network) as AppEnvironment[]).flatMap((env) =>
      state.network[env][kind].map((endpoint, index) => ({
        id: `${env}-${word}-${index}`,
        label: `${environmentLabel(env)} ${suffix}`,
        environment: env,
        ip: endpoint.ip,
        port: endpoint.port,
      })),
    )
  }
  const tradeRows = computed(() => rowsOf('trade', 'trade', 'Trade'))
  const marketRows = computed(() => rowsOf('marketData', 'market', 'Market'))
  const activeEndpoints = computed(() => state.network[state.activeEnv])

  // Start: the root element, the page's price flashes and the global take the normalised values.
  applyDisplayToRoot(state)
  setMarketPriceFlashEnabled(state.marketPriceFlashEnabled)
  writeGlobal(Object.keys(MEMBERS) as Member[])

  return {
    ...toRefs(state),
    uiMode,
    isTvMode,
    uiScaleOptions,
    textScaleOptions,
    environmentOptions,
    tradeRows,
    marketRows,
    activeEndpoints,
    setUiScale,
    setTextScale,
    setUiDensity,
    setMarketPriceFlash,
    setHideStrategyContractPrefix,
    setTextColorPrimary,
    setTextColorSecondary,
    setTextColorTable,
    setConfirmCloseActions,
    setAutoLinkPopupWindows,
    setConfirmOrderAddActions,
    setConfirmOrderAmendActions,
    setConfirmOrderCancelActions,
    setOrderAlertTimeoutSeconds,
    setOrderAlertSoundEnabled,
    setOrderAlertSoundRepeatEnabled,
    setOrderAlertSoundRepeatIntervalSeconds,
    resetTextColorOverrides,
    resetDisplaySettings,
    resetInteractionSettings,
    resetOrderAlertSettings,
    resetAllSettings,
    setActiveEnv,
    updateEndpoint,
    setEnvironmentEndpoints,
    applyNetworkSnapshot,
    queuePersistUiPreferences: (patch: Patch) => queue('display', patch),
    persistSettingsPatch,
    publishPersistedUiPreferences,
    settingsPersistenceFence: () => settingsPersistenceFence,
  }
})
