// The subscription engine as the page uses it: the classes SubscriptionEngine, SubscriptionAction
// and SubscriptionSnapshot over the WebAssembly build of the same engine that the desktop program
// and the broker worker link (components/subscriptions).
//
// - Tokens (generation, revision) must be BigInt values within 0..2^64-1; anything else throws
//   the string "subscription token must be a bigint within u64 range" before the engine is
//   touched. 64-bit results are unsigned BigInt values; an absent value is undefined.
// - An engine failure throws a string: the error's code, ": " and its message, for example
//   "RTS0003: subscription scope must not be empty". Stale tokens and foreign actions are no
//   error: the call returns false.
// - Each object owns memory inside the module until free() is called or, failing that, until the
//   garbage collector reclaims the object and a finaliser frees it. An action keeps its engine's
//   identity alive, so completing it after its engine was freed is simply false elsewhere.
// - Lists come back sorted ascending byte-wise (by their UTF-8 bytes), a fresh copy on every read.
import {
  readFlag,
  readList,
  readOptionalValue,
  readText,
  readValue,
  subscriptionsModule,
  unsigned,
  withList,
  withText,
} from './bindings'

export type ReconcileStatus = 'Idle' | 'Pending' | 'InFlight' | 'Failed'

const U64_MAX = (1n << 64n) - 1n
export const TOKEN_RANGE_MESSAGE = 'subscription token must be a bigint within u64 range'

function token(value: unknown): bigint {
  if (typeof value !== 'bigint' || value < 0n || value > U64_MAX) throw TOKEN_RANGE_MESSAGE
  return value
}

function text(value: unknown, what: string): string {
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string`)
  return value
}

function symbolList(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((item) => typeof item === 'string')) {
    throw new TypeError('symbols must be an array of strings')
  }
  return value as string[]
}

// A call that can fail answers 1 with the error's text in the return area.
function check(status: number): void {
  if (status !== 0) throw readText(subscriptionsModule())
}

function live(ptr: number, what: string): number {
  if (ptr === 0) throw new Error(`${what} has been freed`)
  return ptr
}

const engines = new FinalizationRegistry<number>((ptr) =>
  subscriptionsModule()._subscriptionengine_free(ptr),
)
const actions = new FinalizationRegistry<number>((ptr) =>
  subscriptionsModule()._subscriptionaction_free(ptr),
)
const snapshots = new FinalizationRegistry<number>((ptr) =>
  subscriptionsModule()._subscriptionsnapshot_free(ptr),
)

// The module pointer of an action made by this module, or 0 for anything else.
let actionPointer: (value: unknown) => number

export class SubscriptionAction {
  #ptr: number

  static {
    actionPointer = (value) =>
      typeof value === 'object' && value !== null && #ptr in value
        ? (value as SubscriptionAction).#ptr
        : 0
  }

  /** @internal Made by SubscriptionEngine.begin(). */
  constructor(ptr: number) {
    this.#ptr = ptr
    actions.register(this, ptr, this)
  }

  get id(): bigint {
    return unsigned(subscriptionsModule()._subscriptionaction_id(this.ptr()))
  }
  get generation(): bigint {
    return unsigned(subscriptionsModule()._subscriptionaction_generation(this.ptr()))
  }
  get revision(): bigint {
    return unsigned(subscriptionsModule()._subscriptionaction_revision(this.ptr()))
  }
  get symbols(): string[] {
    subscriptionsModule()._subscriptionaction_symbols(this.ptr())
    return readList(subscriptionsModule())
  }
  get toSubscribe(): string[] {
    subscriptionsModule()._subscriptionaction_toSubscribe(this.ptr())
    return readList(subscriptionsModule())
  }
  get toUnsubscribe(): string[] {
    subscriptionsModule()._subscriptionaction_toUnsubscribe(this.ptr())
    return readList(subscriptionsModule())
  }

  free(): void {
    if (this.#ptr === 0) return
    const ptr = this.#ptr
    this.#ptr = 0
    actions.unregister(this)
    subscriptionsModule()._subscriptionaction_free(ptr)
  }

  private ptr(): number {
    return live(this.#ptr, 'SubscriptionAction')
  }
}

export class SubscriptionSnapshot {
  #ptr: number

  /** @internal Made by SubscriptionEngine.snapshot(). */
  constructor(ptr: number) {
    this.#ptr = ptr
    snapshots.register(this, ptr, this)
  }

  get applied(): string[] {
    subscriptionsModule()._subscriptionsnapshot_applied(this.ptr())
    return readList(subscriptionsModule())
  }
  get appliedRevision(): bigint | undefined {
    subscriptionsModule()._subscriptionsnapshot_appliedRevision(this.ptr())
    return readOptionalValue(subscriptionsModule())
  }
  get desired(): string[] {
    subscriptionsModule()._subscriptionsnapshot_desired(this.ptr())
    return readList(subscriptionsModule())
  }
  get desiredRevision(): bigint {
    return unsigned(subscriptionsModule()._subscriptionsnapshot_desiredRevision(this.ptr()))
  }
  get generation(): bigint {
    return unsigned(subscriptionsModule()._subscriptionsnapshot_generation(this.ptr()))
  }
  get status(): ReconcileStatus {
    subscriptionsModule()._subscriptionsnapshot_status(this.ptr())
    return readText(subscriptionsModule()) as ReconcileStatus
  }

  free(): void {
    if (this.#ptr === 0) return
    const ptr = this.#ptr
    this.#ptr = 0
    snapshots.unregister(this)
    subscriptionsModule()._subscriptionsnapshot_free(ptr)
  }

  private ptr(): number {
    return live(this.#ptr, 'SubscriptionSnapshot')
  }
}

export class SubscriptionEngine {
  #ptr: number

  // A fresh engine; the module must have been loaded (createSubscriptionEngine does that).
  constructor() {
    this.#ptr = subscriptionsModule()._subscriptionengine_new()
    engines.register(this, this.#ptr, this)
  }

  acquire(source: string): bigint {
    const m = subscriptionsModule()
    const engine = this.ptr()
    check(
      withText(m, text(source, 'source'), (key, keyLen) =>
        m._subscriptionengine_acquire(engine, key, keyLen),
      ),
    )
    return readValue(m)
  }

  setContracts(source: string, generation: bigint, revision: bigint, symbols: string[]): boolean {
    const g = token(generation)
    const r = token(revision)
    const m = subscriptionsModule()
    const engine = this.ptr()
    const key = text(source, 'source')
    const list = symbolList(symbols)
    check(
      withText(m, key, (k, kLen) =>
        withList(m, list, (s, sLen) =>
          m._subscriptionengine_setContracts(engine, k, kLen, g, r, s, sLen),
        ),
      ),
    )
    return readFlag(m)
  }

  release(source: string, generation: bigint, revision: bigint): boolean {
    const g = token(generation)
    const r = token(revision)
    const m = subscriptionsModule()
    const engine = this.ptr()
    check(
      withText(m, text(source, 'source'), (k, kLen) =>
        m._subscriptionengine_release(engine, k, kLen, g, r),
      ),
    )
    return readFlag(m)
  }

  releaseSource(source: string): boolean {
    const m = subscriptionsModule()
    const engine = this.ptr()
    check(
      withText(m, text(source, 'source'), (k, kLen) =>
        m._subscriptionengine_releaseSource(engine, k, kLen),
      ),
    )
    return readFlag(m)
  }

  subscribe(source: string, symbols: string[]): boolean {
    return this.membership(source, symbols, (m) => m._subscriptionengine_subscribe.bind(m))
  }

  unsubscribe(source: string, symbols: string[]): boolean {
    return this.membership(source, symbols, (m) => m._subscriptionengine_unsubscribe.bind(m))
  }

  replace(source: string, symbols: string[]): boolean {
    return this.membership(source, symbols, (m) => m._subscriptionengine_replace.bind(m))
  }

  // The next action to carry out upstream, or undefined when none is due.
  begin(): SubscriptionAction | undefined {
    const ptr = subscriptionsModule()._subscriptionengine_begin(this.ptr())
    return ptr === 0 ? undefined : new SubscriptionAction(ptr)
  }

  complete(action: SubscriptionAction, success: boolean): boolean {
    const actionPtr = actionPointer(action)
    if (actionPtr === 0)
      throw new TypeError('complete() takes a live SubscriptionAction of this module')
    return (
      subscriptionsModule()._subscriptionengine_complete(this.ptr(), actionPtr, success ? 1 : 0) !==
      0
    )
  }

  clear(): void {
    check(subscriptionsModule()._subscriptionengine_clear(this.ptr()))
  }

  invalidate(): void {
    check(subscriptionsModule()._subscriptionengine_invalidate(this.ptr()))
  }

  resetConnection(): void {
    check(subscriptionsModule()._subscriptionengine_resetConnection(this.ptr()))
  }

  hasPending(): boolean {
    return subscriptionsModule()._subscriptionengine_hasPending(this.ptr()) !== 0
  }

  snapshot(): SubscriptionSnapshot {
    return new SubscriptionSnapshot(subscriptionsModule()._subscriptionengine_snapshot(this.ptr()))
  }

  desired(): string[] {
    subscriptionsModule()._subscriptionengine_desired(this.ptr())
    return readList(subscriptionsModule())
  }

  sources(): string[] {
    subscriptionsModule()._subscriptionengine_sources(this.ptr())
    return readList(subscriptionsModule())
  }

  sourceGeneration(source: string): bigint | undefined {
    const m = subscriptionsModule()
    const engine = this.ptr()
    withText(m, text(source, 'source'), (k, kLen) =>
      m._subscriptionengine_sourceGeneration(engine, k, kLen),
    )
    return readOptionalValue(m)
  }

  sourceRevision(source: string): bigint | undefined {
    const m = subscriptionsModule()
    const engine = this.ptr()
    withText(m, text(source, 'source'), (k, kLen) =>
      m._subscriptionengine_sourceRevision(engine, k, kLen),
    )
    return readOptionalValue(m)
  }

  ownerCount(scope: string): number {
    const m = subscriptionsModule()
    const engine = this.ptr()
    return withText(m, text(scope, 'scope'), (s, sLen) =>
      m._subscriptionengine_ownerCount(engine, s, sLen),
    )
  }

  free(): void {
    if (this.#ptr === 0) return
    const ptr = this.#ptr
    this.#ptr = 0
    engines.unregister(this)
    subscriptionsModule()._subscriptionengine_free(ptr)
  }

  private membership(
    source: string,
    symbols: string[],
    pick: (
      m: ReturnType<typeof subscriptionsModule>,
    ) => (engine: number, key: number, keyLen: number, list: number, listLen: number) => number,
  ): boolean {
    const m = subscriptionsModule()
    const engine = this.ptr()
    const key = text(source, 'source')
    const list = symbolList(symbols)
    const call = pick(m)
    check(
      withText(m, key, (k, kLen) => withList(m, list, (s, sLen) => call(engine, k, kLen, s, sLen))),
    )
    return readFlag(m)
  }

  private ptr(): number {
    return live(this.#ptr, 'SubscriptionEngine')
  }
}
