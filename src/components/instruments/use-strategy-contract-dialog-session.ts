// One submission at a time, and none that outlives its dialog: every activation or invalidation
// starts a new session, and a reply that belongs to an earlier session never touches the window.
import { ref, type Ref } from 'vue'

export interface StrategyContractDialogSession {
  submitting: Ref<boolean>
  activate(): void
  invalidate(): void
  /** The session's number for a new submission; undefined while one is running. */
  begin(): number | undefined
  isCurrent(session: number): boolean
  finish(session: number): void
}

export function useStrategyContractDialogSession(): StrategyContractDialogSession {
  const submitting = ref(false)
  let counter = 0
  function restart(): void {
    counter += 1
    submitting.value = false
  }
  return {
    submitting,
    activate: restart,
    invalidate: restart,
    begin() {
      if (submitting.value) return undefined
      submitting.value = true
      return counter
    },
    isCurrent: (session) => session === counter,
    finish(session) {
      if (session === counter) submitting.value = false
    },
  }
}
