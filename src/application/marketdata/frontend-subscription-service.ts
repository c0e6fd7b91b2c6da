// One window's upstream driver for one market-data domain (prices or depth).
//
// Every panel of the window states the whole set of contracts it wants under its own source
// (kind "window", the window's label, its dockview key and panel id). The sets are merged in a
// local copy of the subscription engine, and only one whole-window source goes to the back end:
// the driver takes the engine's next action and carries it upstream, one at a time.
//
// - An action without symbols releases the upstream source, if one is held.
// - Any other action acquires the upstream source first when none is held, or when the reply to
//   a release was lost (the back end may have released it), then reconciles it with the held
//   generation, the action's revision and its symbols.
// - A failed action is completed as failed, so the engine offers it again; the next try waits
//   min(30 s, 0.5 s × 2^min(failures, 6)), the count of failures being reset by any success.
// - Once the page's channel reconnects (what it lost in between is not known: a command whose
//   reply never came may or may not have been carried out), the driver subscribes again as a page
//   that starts does: it acquires the upstream source afresh and states the whole merged set.
// - stop() ends the driver without releasing anything: the back end's window clean-up gives the
//   window's sources back when the window closes.

import { retryDelayMs } from '@/api'
import type {
  MarketDataSourceIdDto,
  MarketDataSourceReconcileDto,
  MarketDataSourceReleaseDto,
} from '@/shared/events.generated'
import { currentWindowLabel, onShellReconnected } from '@/shell'
import {
  createSubscriptionEngine,
  type SubscriptionAction,
  type SubscriptionEngine,
  type SubscriptionsModuleOptions,
} from '@/wasm/subscriptions'
import {
  mdAcquireSource,
  mdDomAcquireSource,
  mdDomReconcileSource,
  mdDomReleaseSource,
  mdReconcileSource,
  mdReleaseSource,
} from './marketdata-source-commands'

export const FOREIGN_SOURCE_MESSAGE = 'Market-data source belongs to another frontend window'
export const WINDOW_STOPPED_MESSAGE = 'Subscription window has stopped'

/** The three source commands of one domain. */
export interface SourceCommands {
  acquire(dto: MarketDataSourceIdDto): Promise<string>
  reconcile(dto: MarketDataSourceReconcileDto): Promise<string>
  release(dto: MarketDataSourceReleaseDto): Promise<string>
}

export const PRICE_SOURCE_COMMANDS: SourceCommands = {
  acquire: mdAcquireSource,
  reconcile: mdReconcileSource,
  release: mdReleaseSource,
}

export const DOM_SOURCE_COMMANDS: SourceCommands = {
  acquire: mdDomAcquireSource,
  reconcile: mdDomReconcileSource,
  release: mdDomReleaseSource,
}

/** What the panels of one window use. */
export interface WindowSubscriptions {
  /** The panel source's whole wanted set; throws for a source of another window. */
  set(source: MarketDataSourceIdDto, symbols: string[]): void
  /** The panel source wants nothing any more. */
  release(source: MarketDataSourceIdDto): void
  /** Ends the driver; nothing more is sent, and later calls throw. */
  stop(): void
}

export interface FrontendSubscriptionOptions {
  /** The window the driver serves; the page's own window when left out. */
  windowLabel?: string
  /** How the local engine's module is loaded (its bytes, in Node.js). */
  engine?: SubscriptionsModuleOptions
}

// The same keys the back end files sources under.
function panelSourceKey(source: MarketDataSourceIdDto): string {
  if (source.primaryId == null && source.subId == null) return `window:${source.source}`
  return `window:${source.source}:${source.primaryId ?? ''}:${source.subId ?? ''}`
}

interface PanelTokens {
  generation: bigint
  revision: bigint
}

class WindowDriver implements WindowSubscriptions {
  readonly #engine: SubscriptionEngine
  readonly #commands: SourceCommands
  readonly #upstream: MarketDataSourceIdDto
  readonly #panels = new Map<string, PanelTokens>()
  #generation: string | undefined
  #releaseMayBeLost = false
  // The next action acquires the upstream source afresh, whether or not one is held.
  #acquireAfresh = false
  #failures = 0
  #stopped = false
  #wake: (() => void) | undefined
  readonly #stopReconnected: (() => void) | undefined

  constructor(engine: SubscriptionEngine, commands: SourceCommands, windowLabel: string) {
    this.#engine = engine
    this.#commands = commands
    this.#upstream = { kind: 'window', source: windowLabel }
    this.#stopReconnected = onShellReconnected(() => this.#subscribeAgain())
    void this.#run()
  }

  set(source: MarketDataSourceIdDto, symbols: string[]): void {
    const key = this.#admit(source)
    let tokens = this.#panels.get(key)
    if (tokens === undefined) {
      tokens = { generation: this.#engine.acquire(key), revision: 0n }
      this.#panels.set(key, tokens)
    }
    tokens.revision += 1n
    this.#engine.setContracts(key, tokens.generation, tokens.revision, symbols)
    this.#poke()
  }

  release(source: MarketDataSourceIdDto): void {
    const key = this.#admit(source)
    if (!this.#panels.delete(key)) return
    this.#engine.releaseSource(key)
    this.#poke()
  }

  stop(): void {
    this.#stopped = true
    this.#stopReconnected?.()
    this.#poke()
  }

  #subscribeAgain(): void {
    if (this.#stopped) return
    // The whole set goes again with the next action, on a source acquired anew; a failure's
    // back-off in progress is not cut short.
    this.#acquireAfresh = true
    this.#engine.resetConnection()
    this.#poke()
  }

  #admit(source: MarketDataSourceIdDto): string {
    if (this.#stopped) throw new Error(WINDOW_STOPPED_MESSAGE)
    if (source.kind !== 'window' || source.source !== this.#upstream.source)
      throw new Error(FOREIGN_SOURCE_MESSAGE)
    return panelSourceKey(source)
  }

  #poke(): void {
    const wake = this.#wake
    this.#wake = undefined
    wake?.()
  }

  // Resolves at the next poke (a change or the stop), or after `ms` when given.
  #sleep(ms?: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = ms === undefined ? undefined : setTimeout(() => this.#poke(), ms)
      this.#wake = () => {
        if (timer !== undefined) clearTimeout(timer)
        resolve()
      }
    })
  }

  async #run(): Promise<void> {
    while (!this.#stopped) {
      const action = this.#engine.begin()
      if (action === undefined) {
        await this.#sleep()
        continue
      }
      let succeeded = false
      try {
        await this.#carryOut(action)
        succeeded = true
      } catch {
        // Shown nowhere: the action stays pending and is tried again.
      }
      if (this.#stopped) return
      this.#engine.complete(action, succeeded)
      action.free()
      if (succeeded) {
        this.#failures = 0
        continue
      }
      const delay = retryDelayMs(this.#failures)
      this.#failures += 1
      // Changes during the wait do not cut it short: the failure's back-off holds.
      const until = Date.now() + delay
      while (!this.#stopped && Date.now() < until) await this.#sleep(until - Date.now())
    }
  }

  async #carryOut(action: SubscriptionAction): Promise<void> {
    const symbols = action.symbols
    const revision = action.revision.toString()
    if (symbols.length === 0) {
      if (this.#generation === undefined) return
      const release = { source: this.#upstream, generation: this.#generation, revision }
      try {
        await this.#commands.release(release)
      } catch (failure) {
        this.#releaseMayBeLost = true
        throw failure
      }
      this.#generation = undefined
      this.#releaseMayBeLost = false
      return
    }
    if (this.#generation === undefined || this.#releaseMayBeLost || this.#acquireAfresh) {
      if (this.#stopped) return
      this.#acquireAfresh = false
      try {
        this.#generation = await this.#commands.acquire(this.#upstream)
      } catch (failure) {
        // Tried again with the action: the source may have been acquired, or not.
        this.#acquireAfresh = true
        throw failure
      }
      this.#releaseMayBeLost = false
    }
    if (this.#stopped) return
    const generation = this.#generation
    await this.#commands.reconcile({ source: this.#upstream, generation, revision, symbols })
  }
}

/** Starts the window's driver for one domain over `commands`. */
export async function createFrontendSubscriptionService(
  commands: SourceCommands,
  options: FrontendSubscriptionOptions = {},
): Promise<WindowSubscriptions> {
  const windowLabel = options.windowLabel ?? currentWindowLabel()
  if (windowLabel === undefined) throw new Error('no window to subscribe market data for')
  const engine = await createSubscriptionEngine(options.engine)
  return new WindowDriver(engine, commands, windowLabel)
}
