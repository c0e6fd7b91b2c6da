// The amendment cell's Reconcile action: offered only while the amendment's outcome is unknown,
// one call at a time; a failure has already been shown by the command wrapper and leaves the row
// as it was (it changes only when the back end publishes the reconciled order).

export interface ReconcileTarget {
  connectionId: string | null | undefined
  account: string | null | undefined
  clientOrderId: string | null | undefined
  phase: string | null | undefined
}

export type Reconcile = (
  connectionId: string,
  account: string,
  clientOrderId: string,
) => Promise<unknown>

/** Whether the cell offers the action for this row. */
export function reconcileOffered(target: ReconcileTarget): boolean {
  return (
    target.phase === 'unknown' &&
    !!target.connectionId &&
    !!target.account &&
    !!target.clientOrderId
  )
}

/** A click handler that ignores clicks while its call runs and swallows the call's failure. */
export function reconcileAction(reconcile: Reconcile): {
  run(target: ReconcileTarget): Promise<void>
  running(): boolean
} {
  let busy = false
  return {
    running: () => busy,
    async run(target) {
      if (busy || !reconcileOffered(target)) return
      busy = true
      try {
        await reconcile(target.connectionId!, target.account!, target.clientOrderId!)
      } catch {
        // Shown by the command wrapper already.
      } finally {
        busy = false
      }
    },
  }
}
