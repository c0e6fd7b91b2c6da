// What the adapter card shows of each instance and which of its controls are offered, derived
// from the snapshot, the live connection records and the card's own attempts. Controls are turned
// off before the store would refuse the request, so a refusal never reaches the user.

import {
  CTP_NOTICE_VERSION,
  LOADABLE_ADAPTER_TYPES,
  type AdapterInstanceConfig,
  type AdapterManagementSnapshot,
  type AdapterRuntimePhase,
  type BrokerConnectionRecord,
  type BrokerConnectionStatus,
} from '@/shared/events.generated'
import type { AdapterProductPhase } from '@/state/products/product-phase'
import { isDataType } from './adapter-editor-form'

export type AttemptOperation = 'connect' | 'disconnect'
export type Tone = 'success' | 'warning' | 'error' | 'plain'

/** Types the back end can load now; an older back end that does not say cannot load CTP. */
export function availableAdapterTypes(snapshot: AdapterManagementSnapshot | null): string[] {
  return snapshot?.loadable_adapter_types ?? LOADABLE_ADAPTER_TYPES.filter((t) => t !== 'ctp')
}

/** The live record, unless the instance is pending: then the record its saved profile makes. */
export function connectionRecordOf(
  instance: AdapterInstanceConfig,
  snapshot: AdapterManagementSnapshot,
  live: (id: string) => BrokerConnectionRecord | undefined,
): BrokerConnectionRecord | null {
  const id = instance.connection_id
  const saved = snapshot.profiles.find((p) => p.connection_id === id) ?? null
  if (snapshot.pending_ids.includes(id)) return saved
  return live(id) ?? saved
}

export function lifecyclePhaseOf(
  id: string,
  snapshot: AdapterManagementSnapshot,
  attempt: AttemptOperation | null,
  latestLifecycleLoads: boolean | null,
): AdapterRuntimePhase {
  if (attempt !== null) return attempt === 'connect' ? 'loading' : 'unloading'
  if (latestLifecycleLoads !== null) return latestLifecycleLoads ? 'loading' : 'unloading'
  return snapshot.runtime_statuses?.[id] ?? 'unloaded'
}

/** What the card needs of the product store. */
export interface ProductView {
  connectionLoadPhases: Readonly<Record<string, AdapterProductPhase>>
  currentSource: { connection_id: string; adapter_type: string } | null
  loadPhase: AdapterProductPhase
  hasLoadedCatalogue(id: string): boolean
}

export function productPhaseOf(
  instance: AdapterInstanceConfig,
  record: BrokerConnectionRecord | null,
  snapshot: AdapterManagementSnapshot,
  products: ProductView,
): AdapterProductPhase {
  const id = instance.connection_id
  if (record?.status !== 'connected') return 'not_loaded'
  const own = products.connectionLoadPhases[id]
  if (own !== undefined) return own
  const source = products.currentSource
  if (source?.connection_id === id && source.adapter_type === instance.adapter_type)
    return products.loadPhase
  if (snapshot.cached_product_ids?.includes(id) || products.hasLoadedCatalogue(id)) return 'ready'
  return 'not_loaded'
}

/** The only instance of its type that loads products at sign-in: it must keep doing so. */
export function isLastProductLoader(
  instance: AdapterInstanceConfig,
  instances: readonly AdapterInstanceConfig[],
): boolean {
  return (
    instance.load_products_on_login === true &&
    !instances.some(
      (other) =>
        other !== instance &&
        other.adapter_type === instance.adapter_type &&
        other.load_products_on_login === true,
    )
  )
}

/** One row as the controls see it. */
export interface RowState {
  instance: AdapterInstanceConfig
  record: BrokerConnectionRecord | null
  phase: AdapterRuntimePhase
  pending: boolean
  /** A change or lifecycle request for the id is in flight. */
  changing: boolean
  /** A start-up flag write for the id is in flight. */
  flagSaving: boolean
  attempt: AttemptOperation | null
  /** The store's latest lifecycle request for the id loads (true), unloads (false), or none. */
  latestLifecycleLoads: boolean | null
  productPhase: AdapterProductPhase
  lastProductLoader: boolean
  /** The connection was lost while connected, and the user has not connected it again since. */
  lost: boolean
  /** The stage a connect of the card has reached, once it has run past a second; else null. */
  stage: string | null
}

export interface CardState {
  /** No snapshot to act on. */
  busy: boolean
  availableTypes: readonly string[]
  editorOpen: boolean
}

export function statusOf(row: RowState): BrokerConnectionStatus {
  return row.record?.status ?? 'configured'
}

export function statusTone(row: RowState): Tone {
  const status = statusOf(row)
  if (row.pending && row.instance.adapter_type !== 'vkm') return 'warning'
  if (status === 'connected') return 'success'
  if (status === 'failed') return 'error'
  if (status === 'connecting') return 'warning'
  return 'plain'
}

export function productTone(phase: AdapterProductPhase): Tone {
  if (phase === 'failed') return 'error'
  if (phase === 'ready') return 'success'
  if (phase === 'loading') return 'warning'
  return 'plain'
}

function moving(phase: AdapterRuntimePhase): boolean {
  return phase === 'loading' || phase === 'unloading'
}

export function canToggleLoadOnLogin(card: CardState, row: RowState): boolean {
  return (
    !card.busy &&
    !row.flagSaving &&
    !row.changing &&
    card.availableTypes.includes(row.instance.adapter_type)
  )
}

export function canToggleLoadProductsOnLogin(card: CardState, row: RowState): boolean {
  return (
    !card.busy &&
    !row.flagSaving &&
    !row.changing &&
    !row.lastProductLoader &&
    isDataType(row.instance.adapter_type)
  )
}

export function canChooseMarketData(row: RowState, providersBusy: boolean): boolean {
  return !row.pending && isDataType(row.instance.adapter_type) && !providersBusy
}

export function canAdd(hasSnapshot: boolean, editorOpen: boolean): boolean {
  return hasSnapshot && !editorOpen
}

export function canDelete(card: CardState, selected: readonly RowState[]): boolean {
  return !card.busy && selected.length > 0 && selected.every((row) => !row.changing)
}

export function canEdit(card: CardState, selected: readonly RowState[]): boolean {
  const row = selected.length === 1 ? selected[0] : undefined
  return (
    row !== undefined &&
    !card.busy &&
    !card.editorOpen &&
    !row.changing &&
    row.phase !== 'unloading'
  )
}

/** A CTP instance connects only once the user accepted the current terminal-information notice. */
export function hasCurrentCtpNotice(instance: AdapterInstanceConfig): boolean {
  return (
    instance.adapter_type !== 'ctp' || instance.configuration.notice_version === CTP_NOTICE_VERSION
  )
}

/** Why Connect is off, as a key under "adapterManagement.connectBlocked". */
export type ConnectBlock =
  | 'selectOne'
  | 'ctpNotice'
  | 'busy'
  | 'unavailable'
  | 'pending'
  | 'underWay'
  | 'saving'
  | 'credentials'
  | 'connecting'
  | 'connected'

/** The first reason Connect is off for the selection, or null when it is offered. */
export function connectBlock(card: CardState, selected: readonly RowState[]): ConnectBlock | null {
  const row = selected.length === 1 ? selected[0] : undefined
  if (row === undefined) return 'selectOne'
  const status = statusOf(row)
  if (!hasCurrentCtpNotice(row.instance)) return 'ctpNotice'
  if (card.busy) return 'busy'
  if (!card.availableTypes.includes(row.instance.adapter_type)) return 'unavailable'
  if (row.pending) return 'pending'
  if (row.attempt !== null || moving(row.phase)) return 'underWay'
  if (row.changing) return 'saving'
  if (row.record?.credentials_ready !== true) return 'credentials'
  if (status === 'connecting') return 'connecting'
  if (status === 'connected' && row.phase !== 'failed') return 'connected'
  return null
}

export function canConnect(card: CardState, selected: readonly RowState[]): boolean {
  return connectBlock(card, selected) === null
}

export function canDisconnect(card: CardState, selected: readonly RowState[]): boolean {
  const row = selected.length === 1 ? selected[0] : undefined
  if (row === undefined) return false
  const status = statusOf(row)
  return (
    !card.busy &&
    card.availableTypes.includes(row.instance.adapter_type) &&
    row.phase !== 'unloading' &&
    (!row.changing || row.latestLifecycleLoads === true) &&
    (row.phase !== 'unloaded' ||
      row.record?.enabled === true ||
      status === 'connected' ||
      status === 'connecting')
  )
}

export function canLoadProducts(card: CardState, selected: readonly RowState[]): boolean {
  const row = selected.length === 1 ? selected[0] : undefined
  if (row === undefined) return false
  return (
    isDataType(row.instance.adapter_type) &&
    card.availableTypes.includes(row.instance.adapter_type) &&
    !card.busy &&
    !row.pending &&
    statusOf(row) === 'connected' &&
    !moving(row.phase) &&
    row.attempt === null &&
    !row.changing &&
    row.productPhase !== 'loading'
  )
}

/**
 * The selection after a click on the row at `index` of the shown order: a plain click selects
 * the row alone, Ctrl adds or removes it, Shift selects the range from the anchor.
 */
export function clickSelection(
  shownIds: readonly string[],
  selected: readonly string[],
  anchor: string | null,
  index: number,
  keys: { ctrl: boolean; shift: boolean },
): { selected: string[]; anchor: string | null } {
  const id = shownIds[index]
  if (id === undefined) return { selected: [...selected], anchor }
  if (keys.shift && anchor !== null && shownIds.includes(anchor)) {
    const from = shownIds.indexOf(anchor)
    const [low, high] = from <= index ? [from, index] : [index, from]
    const range = shownIds.slice(low, high + 1)
    const kept = keys.ctrl ? selected.filter((s) => !range.includes(s)) : []
    return { selected: [...kept, ...range], anchor }
  }
  if (keys.ctrl)
    return selected.includes(id)
      ? { selected: selected.filter((s) => s !== id), anchor: id }
      : { selected: [...selected, id], anchor: id }
  return { selected: [id], anchor: id }
}

/** Request ids of the card's connect attempts: the time in ms, "-", and the attempt's number. */
export function createRequestIds(now: () => number = Date.now): () => string {
  let attempts = 0
  return () => {
    attempts += 1
    return `${now()}-${attempts}`
  }
}

/** How long a connect runs before its row shows the stage it is in. */
export const CONNECT_STAGE_AFTER_MS = 1000

/**
 * The stage line a row shows for its connect: the login progress display's line for the
 * attempt's latest progress, once the connect has run for `CONNECT_STAGE_AFTER_MS`; null before
 * that and for anything but a connect.
 */
export function connectStageOf(
  attempt: { operation: AttemptOperation; startedAt: number; stageLine: string } | undefined,
  now: number,
): string | null {
  if (attempt === undefined || attempt.operation !== 'connect') return null
  return now - attempt.startedAt >= CONNECT_STAGE_AFTER_MS ? attempt.stageLine : null
}
