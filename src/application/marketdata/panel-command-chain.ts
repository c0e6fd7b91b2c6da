// One promise chain per panel: its subscription calls run one after another, in the order the
// panel's changes came, whatever each answer takes. A failing step is the step's own business
// (it logs); the chain goes on with the next.

export interface PanelCommandChain {
  /** Runs `step` after every step queued before it; resolves when it has run. */
  run(step: () => Promise<void>): Promise<void>
}

export function createPanelCommandChain(): PanelCommandChain {
  let tail: Promise<void> = Promise.resolve()
  return {
    run(step) {
      const next = tail.then(step).catch(() => {})
      tail = next
      return next
    },
  }
}
