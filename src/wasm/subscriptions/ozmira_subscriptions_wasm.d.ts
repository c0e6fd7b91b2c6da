// Types of the loader that emscripten generates beside this file (scripts/build-wasm builds it,
// with ozmira_subscriptions_wasm_bg.wasm; neither is committed). Pointers are plain numbers,
// 64-bit values BigInt (read as signed: callers turn them back into unsigned).

export interface SubscriptionsModuleOptions {
  // The module's bytes, for hosts that cannot fetch the file beside the loader (Node.js).
  wasmBinary?: ArrayBuffer | Uint8Array
  // Where emscripten reports load failures; console.warn when absent.
  printErr?: (text: string) => void
}

export interface SubscriptionsModule {
  readonly HEAPU8: Uint8Array
  _malloc(size: number): number
  _free(ptr: number): void
  _ozmira_return_area(): number

  _subscriptionengine_new(): number
  _subscriptionengine_free(engine: number): void
  _subscriptionengine_acquire(engine: number, key: number, keyLen: number): number
  _subscriptionengine_setContracts(
    engine: number,
    key: number,
    keyLen: number,
    generation: bigint,
    revision: bigint,
    symbols: number,
    symbolsLen: number,
  ): number
  _subscriptionengine_release(
    engine: number,
    key: number,
    keyLen: number,
    generation: bigint,
    revision: bigint,
  ): number
  _subscriptionengine_releaseSource(engine: number, key: number, keyLen: number): number
  _subscriptionengine_subscribe(
    engine: number,
    key: number,
    keyLen: number,
    symbols: number,
    symbolsLen: number,
  ): number
  _subscriptionengine_unsubscribe(
    engine: number,
    key: number,
    keyLen: number,
    symbols: number,
    symbolsLen: number,
  ): number
  _subscriptionengine_replace(
    engine: number,
    key: number,
    keyLen: number,
    symbols: number,
    symbolsLen: number,
  ): number
  _subscriptionengine_begin(engine: number): number
  _subscriptionengine_complete(engine: number, action: number, success: number): number
  _subscriptionengine_clear(engine: number): number
  _subscriptionengine_invalidate(engine: number): number
  _subscriptionengine_resetConnection(engine: number): number
  _subscriptionengine_hasPending(engine: number): number
  _subscriptionengine_snapshot(engine: number): number
  _subscriptionengine_desired(engine: number): void
  _subscriptionengine_sources(engine: number): void
  _subscriptionengine_sourceGeneration(engine: number, key: number, keyLen: number): void
  _subscriptionengine_sourceRevision(engine: number, key: number, keyLen: number): void
  _subscriptionengine_ownerCount(engine: number, symbol: number, symbolLen: number): number

  _subscriptionaction_free(action: number): void
  _subscriptionaction_id(action: number): bigint
  _subscriptionaction_generation(action: number): bigint
  _subscriptionaction_revision(action: number): bigint
  _subscriptionaction_symbols(action: number): void
  _subscriptionaction_toSubscribe(action: number): void
  _subscriptionaction_toUnsubscribe(action: number): void

  _subscriptionsnapshot_free(snapshot: number): void
  _subscriptionsnapshot_applied(snapshot: number): void
  _subscriptionsnapshot_appliedRevision(snapshot: number): void
  _subscriptionsnapshot_desired(snapshot: number): void
  _subscriptionsnapshot_desiredRevision(snapshot: number): bigint
  _subscriptionsnapshot_generation(snapshot: number): bigint
  _subscriptionsnapshot_status(snapshot: number): void
}

export default function createSubscriptionsModule(
  options?: SubscriptionsModuleOptions,
): Promise<SubscriptionsModule>
