// Reads and changes of one back-end snapshot, ordered so that what a store shows is never older
// than what it already showed. A read that was asked for before a change began can only carry
// the state from before that change, so its answer is dropped; a change's own reply is applied by
// the caller's step. Concurrent callers share a read that has not been overtaken; a forced read
// joins only one that has not been sent yet, since one already on its way may predate what the
// caller just learned. A change is never sent twice: when its outcome is not known, the caller
// forgets what it showed and the coordinator reads again.

import { computed, ref, type ComputedRef } from 'vue'

export interface UiSnapshotCoordinatorOptions<T> {
  /** Reads the snapshot from the back end. */
  read: () => Promise<T>
  /** Takes a read's answer when it is still the newest request of the same scope. */
  apply: (value: T) => void
  /**
   * Changes run side by side (the back end orders them); otherwise one after another. With side
   * by side changes a read first waits for every change in flight.
   */
  concurrentChanges?: boolean
}

interface PendingRead {
  /** The request order when this read was asked for. */
  ticket: number
  started: boolean
  promise: Promise<void>
}

export class UiSnapshotCoordinator<T> {
  readonly loading: ComputedRef<boolean>
  readonly saving: ComputedRef<boolean>

  readonly #options: UiSnapshotCoordinatorOptions<T>
  // Every read and change takes the next ticket; a read's answer stands only while its ticket is
  // the latest.
  #ticket = 0
  #lastChangeTicket = 0
  // Bumped by reset and dispose: work of an older scope settles without touching this one.
  #scope = 0
  #disposed = false
  #pendingRead: PendingRead | null = null
  #changes = new Set<Promise<unknown>>()
  #serialTail: Promise<unknown> = Promise.resolve()
  readonly #reads = ref(0)
  readonly #writes = ref(0)

  constructor(options: UiSnapshotCoordinatorOptions<T>) {
    this.#options = options
    this.loading = computed(() => this.#reads.value > 0)
    this.saving = computed(() => this.#writes.value > 0)
  }

  get disposed(): boolean {
    return this.#disposed
  }

  /**
   * Reads the snapshot, or joins the read pending when no change began since it was asked for and
   * the call is not forced or that read is not sent yet. Rejects with the read's failure.
   */
  refresh(force = false): Promise<void> {
    if (this.#disposed) return Promise.resolve()
    const pending = this.#pendingRead
    if (pending && pending.ticket > this.#lastChangeTicket && (!force || !pending.started))
      return pending.promise
    return this.#startRead()
  }

  /**
   * Sends one change: earlier reads are outdated at once, the reply goes to `apply`, and a
   * failure runs `invalidate` and starts a read. Settles after a read pending at its end, unless
   * other changes still run. Rejects with the change's failure.
   */
  async mutate<R>(
    write: () => Promise<R>,
    apply: (result: R) => void,
    invalidate: () => void,
  ): Promise<R> {
    if (this.#disposed) throw new Error('the snapshot coordinator is disposed')
    const scope = this.#scope
    this.#ticket += 1
    this.#lastChangeTicket = this.#ticket
    this.#writes.value += 1
    // Side by side, the write is sent now, within the caller's scope; one after another, it waits
    // its turn and is not sent at all once its scope is gone.
    const run = this.#options.concurrentChanges
      ? (async () => write())()
      : this.#serialTail.then(() =>
          scope === this.#scope ? write() : Promise.reject(new Error('the scope changed')),
        )
    const settled = run.then(
      () => undefined,
      () => undefined,
    )
    this.#changes.add(settled)
    if (!this.#options.concurrentChanges) this.#serialTail = settled
    let result: R
    try {
      result = await run
    } catch (failure) {
      if (scope === this.#scope) {
        this.#endChange(settled)
        invalidate()
        this.#startRead().catch(() => undefined)
        await this.#awaitTrailingRead()
      }
      throw failure
    }
    if (scope === this.#scope) {
      this.#endChange(settled)
      apply(result)
      await this.#awaitTrailingRead()
    }
    return result
  }

  /** Forgets every pending read and change: their answers no longer reach this scope. */
  reset(): void {
    this.#scope += 1
    this.#pendingRead = null
    this.#changes = new Set()
    this.#serialTail = Promise.resolve()
    this.#reads.value = 0
    this.#writes.value = 0
  }

  /** As reset, for good: later reads do nothing and later changes are refused. */
  dispose(): void {
    this.reset()
    this.#disposed = true
  }

  #endChange(settled: Promise<unknown>): void {
    this.#changes.delete(settled)
    this.#writes.value = Math.max(0, this.#writes.value - 1)
  }

  async #awaitTrailingRead(): Promise<void> {
    const pending = this.#pendingRead
    if (this.#changes.size > 0 || pending === null) return
    await pending.promise.catch(() => undefined)
  }

  #startRead(): Promise<void> {
    this.#ticket += 1
    const scope = this.#scope
    const entry: PendingRead = { ticket: this.#ticket, started: false, promise: Promise.resolve() }
    const current = () => scope === this.#scope && entry.ticket === this.#ticket
    this.#reads.value += 1
    const waitFor = this.#options.concurrentChanges ? [...this.#changes] : []
    this.#pendingRead = entry
    entry.promise = (async () => {
      try {
        if (waitFor.length > 0) await Promise.all(waitFor)
        // Overtaken while waiting: its answer would be dropped, so it is not asked for.
        if (!current()) return
        entry.started = true
        const value = await this.#options.read()
        if (current()) this.#options.apply(value)
      } finally {
        if (scope === this.#scope) {
          this.#reads.value = Math.max(0, this.#reads.value - 1)
          if (this.#pendingRead === entry) this.#pendingRead = null
        }
      }
    })()
    return entry.promise
  }
}
