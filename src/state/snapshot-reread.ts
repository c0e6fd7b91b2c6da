// A store's snapshot read again once the page's channel has reconnected: what the back end pushed
// while the page was away never came, and the store's pushes only change rows, so nothing but a
// read brings the missed changes. The store keeps its rows and its listeners throughout. While a
// read is under way it holds the pushes that come (`hold`) and applies them after the snapshot
// (`applied`) or, when the read fails, onto the rows it kept (`failed`), so no push is lost either
// way. A reconnection while the store's start is still reading its first snapshot, which may be
// older than the reconnection, is read once that start is done. A failure is logged and the read is tried again after a back-off until one succeeds, the
// channel reconnects again (read at once, the back-off started afresh) or the store stops
// (`cancel`). The command layer shows the first refusal; the tries after it are silent, so that a
// back end that stays away is not a notice every few seconds.
import { retryDelayMs } from '@/api'

export interface SnapshotRereadSteps<S> {
  /** The store's name in its log lines ("orders"). */
  name: string
  /** Reads the snapshot; `silent`: the refusal is not shown (a try after a failed one). */
  read(silent: boolean): Promise<S>
  /** A read starts: the store holds its pushes from here. */
  hold(): void
  /** The read's snapshot replaces the store's rows; the pushes held follow it. */
  applied(snapshot: S): void
  /** The read failed: the pushes held are applied onto the rows kept. */
  failed(): void
}

export interface SnapshotReread {
  /** The channel reconnected: reads now, or once the store's start has its snapshot. */
  reconnected(): void
  /** The store's start has its snapshot: a reconnection during the start is read now. */
  started(): void
  /** Reads now; a read or a wait under way gives way to this one. */
  request(): void
  /** The store stops: the read or the wait under way ends, what it brings is dropped, and the
   *  store counts as not started. */
  cancel(): void
}

export function snapshotReread<S>(steps: SnapshotRereadSteps<S>): SnapshotReread {
  // Each request and cancel starts a new turn; a read's answer counts only in its own turn.
  let turn = 0
  let failures = 0
  let running = false
  let readWhenStarted = false
  let timer: ReturnType<typeof setTimeout> | undefined

  function endWait(): void {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  function attempt(own: number): void {
    steps.hold()
    steps.read(failures > 0).then(
      (snapshot) => {
        if (own !== turn) return
        failures = 0
        steps.applied(snapshot)
      },
      (failure: unknown) => {
        if (own !== turn) return
        const delay = retryDelayMs(failures)
        failures += 1
        console.error(
          `[${steps.name}] refresh after reconnection failed; the rows shown are kept and read ` +
            `again in ${delay} ms`,
          failure,
        )
        steps.failed()
        timer = setTimeout(() => {
          timer = undefined
          if (own === turn) attempt(own)
        }, delay)
      },
    )
  }

  function request(): void {
    endWait()
    turn += 1
    failures = 0
    attempt(turn)
  }

  return {
    reconnected() {
      if (running) request()
      else readWhenStarted = true
    },
    started() {
      running = true
      if (!readWhenStarted) return
      readWhenStarted = false
      request()
    },
    request,
    cancel() {
      endWait()
      turn += 1
      failures = 0
      running = false
      readWhenStarted = false
    },
  }
}
