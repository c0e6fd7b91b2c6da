// This window's one cache of the strategy contract list, fed by the list command and by the
// back end's events on "frontend:strategy-contracts". It follows the revision the desktop program
// gives each committed list, so a late answer or event never replaces a newer list, and it
// remembers renames so that a source key another window made old still resolves to the contract's
// newest key. Stores and panels read it and subscribe through `subscribeStrategyContractSnapshots`.

import type {
  FrontendEvent,
  StrategyContract,
  StrategyContractList,
  StrategyContractRename,
} from '@/shared/events.generated'
import { listen, shellBridge } from '@/shell'
import { getStrategyContracts } from './strategy_contract_cm'

export const STRATEGY_CONTRACTS_TOPIC = 'frontend:strategy-contracts'
const SOURCE_KEY_PREFIX = 'STRATEGY\\'

/** The cache as a snapshot: its contracts, group and revision. */
export interface StrategyContractSnapshot {
  contracts: StrategyContract[]
  st_group: string | null
  revision: number
}

export type StrategyContractSnapshotListener = (
  snapshot: StrategyContractSnapshot,
  current: boolean,
  rename: StrategyContractRename | null,
) => void

interface InFlightLoad {
  generation: number
  pending: Promise<StrategyContractSnapshot>
}

let cachedContracts: StrategyContract[] = []
let cachedStGroup: string | null = null
let cachedRevision = 0
let cacheIsCurrent = false
let cacheGeneration = 0
let inFlightLoad: InFlightLoad | null = null
let eventListenerReady: Promise<void> | null = null
const snapshotListeners = new Set<StrategyContractSnapshotListener>()
// Upper-cased old source key -> the source key that replaced it.
const sourceKeyAliases = new Map<string, string>()

function cachedSnapshot(): StrategyContractSnapshot {
  return { contracts: cachedContracts, st_group: cachedStGroup, revision: cachedRevision }
}

function notify(
  snapshot: StrategyContractSnapshot,
  current: boolean,
  rename: StrategyContractRename | null,
): void {
  for (const listener of [...snapshotListeners]) listener(snapshot, current, rename)
}

export function buildStrategyContractSourceKey(
  contract: Pick<StrategyContract, 'contract_name' | 'contract_date'>,
): string {
  return `${SOURCE_KEY_PREFIX}${contract.contract_name}\\${contract.contract_date}`
}

export function buildStrategyContractRename(
  previousName: string,
  previousDate: string,
  currentName: string,
  currentDate: string,
): StrategyContractRename | null {
  const oldKey = buildStrategyContractSourceKey({
    contract_name: previousName,
    contract_date: previousDate,
  })
  const newKey = buildStrategyContractSourceKey({
    contract_name: currentName,
    contract_date: currentDate,
  })
  return oldKey === newKey ? null : { old_key: oldKey, new_key: newKey }
}

/**
 * The key's newest form: the source key of the contract that has it (compared upper-cased), else
 * where the renames lead (a key seen twice ends the walk), else the key itself, trimmed.
 */
export function resolveLatestStrategyContractSourceKey(
  key: string,
  contracts: readonly StrategyContract[] = cachedContracts,
): string {
  const trimmed = key.trim()
  const upper = trimmed.toUpperCase()
  for (const contract of contracts) {
    const sourceKey = buildStrategyContractSourceKey(contract)
    if (sourceKey.toUpperCase() === upper) return sourceKey
  }
  let current = trimmed
  const visited = new Set<string>()
  for (;;) {
    const currentUpper = current.toUpperCase()
    if (visited.has(currentUpper)) break
    visited.add(currentUpper)
    const next = sourceKeyAliases.get(currentUpper)
    if (next === undefined) break
    current = next
  }
  return current
}

/**
 * The contract whose source key is `key` (trimmed) exactly; null for a key that does not begin
 * with the strategy prefix (in any case).
 */
export function findStrategyContractBySourceKey(
  key: string,
  contracts: readonly StrategyContract[] = cachedContracts,
): StrategyContract | null {
  const trimmed = key.trim()
  if (!trimmed.toUpperCase().startsWith(SOURCE_KEY_PREFIX)) return null
  return contracts.find((contract) => buildStrategyContractSourceKey(contract) === trimmed) ?? null
}

export function resolveStrategyContractTickSize(
  key: string,
  contracts: readonly StrategyContract[] = cachedContracts,
): number | null {
  const tick = findStrategyContractBySourceKey(key, contracts)?.tick_size
  return typeof tick === 'number' && tick > 0 ? tick : null
}

function rememberRename(rename: StrategyContractRename): void {
  const oldKey = rename.old_key.trim()
  // Against the cache as it stands, before the new list is stored.
  const newKey = resolveLatestStrategyContractSourceKey(rename.new_key)
  if (oldKey === '' || newKey === '' || oldKey.toUpperCase() === newKey.toUpperCase()) return
  const oldUpper = oldKey.toUpperCase()
  sourceKeyAliases.set(oldUpper, newKey)
  for (const [alias, target] of sourceKeyAliases) {
    if (target.trim().toUpperCase() === oldUpper) sourceKeyAliases.set(alias, newKey)
  }
}

function pruneAliases(): void {
  const existing = new Set(
    cachedContracts.map((contract) => buildStrategyContractSourceKey(contract).toUpperCase()),
  )
  for (const [alias, target] of [...sourceKeyAliases]) {
    if (existing.has(alias) || !existing.has(target.trim().toUpperCase()))
      sourceKeyAliases.delete(alias)
  }
}

function applySnapshot(
  snapshot: Partial<StrategyContractList>,
  current: boolean,
  rename: StrategyContractRename | null,
): void {
  const revision = snapshot.revision ?? 0
  if (revision < cachedRevision) return
  if (revision === cachedRevision && current === cacheIsCurrent && rename === null) return
  if (rename !== null) rememberRename(rename)
  cacheGeneration += 1
  cachedContracts = snapshot.contracts ?? []
  cachedStGroup = snapshot.st_group ?? null
  cachedRevision = revision
  cacheIsCurrent = current
  pruneAliases()
  notify(cachedSnapshot(), current, rename)
}

export function getCachedStrategyContracts(): StrategyContract[] {
  return cachedContracts
}

export function getCachedStrategyContractsRevision(): number {
  return cachedRevision
}

export function shouldRefreshStrategyContracts(): boolean {
  return !cacheIsCurrent
}

/** The list may be stale: the contracts stay visible, the next load refreshes. */
export function invalidateStrategyContractsCache(): void {
  cacheGeneration += 1
  cacheIsCurrent = false
  notify({ contracts: cachedContracts, st_group: null, revision: cachedRevision }, false, null)
}

export function replaceCachedStrategyContracts(contracts: StrategyContract[], revision = 0): void {
  applySnapshot({ contracts, st_group: null, revision }, true, null)
}

/**
 * A command's committed list; its rename is kept only while the renamed contract is in the list.
 */
export function applyCommittedStrategyContracts(
  snapshot: StrategyContractList,
  rename: StrategyContractRename | null = null,
): void {
  let kept: StrategyContractRename | null = null
  if (rename !== null) {
    const wanted = rename.new_key.trim().toUpperCase()
    const listed = snapshot.contracts.some(
      (contract) => buildStrategyContractSourceKey(contract).toUpperCase() === wanted,
    )
    if (listed) kept = rename
  }
  applySnapshot(snapshot, true, kept)
}

export function applyStrategyContractFrontendEvent(event: FrontendEvent): void {
  if (event.kind === 'strategy-contracts-committed') {
    applySnapshot(event.snapshot, true, event.rename ?? null)
  } else if (event.kind === 'strategy-contracts-invalidated') {
    applySnapshot(event.snapshot, false, null)
  }
}

// The one listener registration of this window, inside the desktop shell only. A failed
// registration is forgotten, so the next subscription or load tries again.
function ensureEventListener(): Promise<void> | null {
  if (shellBridge() === undefined) return null
  if (eventListenerReady !== null) return eventListenerReady
  const registration = (async () => {
    listen<FrontendEvent>(STRATEGY_CONTRACTS_TOPIC, (event) =>
      applyStrategyContractFrontendEvent(event.payload),
    )
  })()
  eventListenerReady = registration
  registration.catch((error: unknown) => {
    if (eventListenerReady === registration) eventListenerReady = null
    console.warn('[strategy contracts] failed to listen for snapshot events', error)
  })
  return registration
}

export function subscribeStrategyContractSnapshots(
  listener: StrategyContractSnapshotListener,
): () => void {
  snapshotListeners.add(listener)
  void ensureEventListener()?.catch(() => undefined)
  return () => {
    snapshotListeners.delete(listener)
  }
}

/** The list through the command; `force` asks the worker even when the back end's cache is ready. */
export async function loadStrategyContractSnapshot({
  force = false,
}: { force?: boolean } = {}): Promise<StrategyContractSnapshot> {
  if (force) cacheGeneration += 1
  let generation = cacheGeneration
  const registration = ensureEventListener()
  if (registration !== null) {
    await registration.catch(() => undefined)
    if (generation !== cacheGeneration) {
      if (!force) return cachedSnapshot()
      generation = cacheGeneration
    }
  }
  if (!force && inFlightLoad !== null && inFlightLoad.generation === generation)
    return inFlightLoad.pending
  const pending = (async () => {
    const answer = await getStrategyContracts({ force })
    if (generation === cacheGeneration && (answer.revision ?? 0) >= cachedRevision)
      applySnapshot(answer, true, null)
    return cachedSnapshot()
  })()
  if (force) return pending
  // Only unforced loads are joined: a forced caller always asks again.
  const load: InFlightLoad = { generation, pending }
  inFlightLoad = load
  try {
    return await pending
  } finally {
    if (inFlightLoad === load) inFlightLoad = null
  }
}

export async function loadCachedStrategyContracts(): Promise<StrategyContract[]> {
  return (await loadStrategyContractSnapshot()).contracts
}

/** Back to a fresh window's state; for tests. */
export function resetStrategyContractSourceForTests(): void {
  cachedContracts = []
  cachedStGroup = null
  cachedRevision = 0
  cacheIsCurrent = false
  cacheGeneration = 0
  inFlightLoad = null
  eventListenerReady = null
  snapshotListeners.clear()
  sourceKeyAliases.clear()
}
