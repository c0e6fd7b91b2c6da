// The account summary rows of the window. Until the accounts panel starts it, the store only
// holds its empty table, which a sign-out resets so no row of the previous user stays on screen.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { AccountSummarySnapshot } from '@/shared/events.generated'

function emptySnapshot(): AccountSummarySnapshot {
  return { revision: 0, rows: [] }
}

export const useAccountSummaryStore = defineStore('account-summary', () => {
  const snapshot = ref<AccountSummarySnapshot>(emptySnapshot())
  const failed = ref(false)
  // Work begun before a clear compares this when it ends and is then dropped.
  const generation = ref(0)

  function clear(): void {
    generation.value += 1
    snapshot.value = emptySnapshot()
    failed.value = false
  }

  return { snapshot, failed, generation, clear }
})
