// The account summary table of the window, shared by every accounts panel in it. The first panel
// starts it: it subscribes to the summary's updates first, then reads the table, so no update is
// lost between the two, and reads the table again whenever the page's channel reconnects (the
// updates pushed in between were lost); the last panel to go clears it. A table replaces the shown one unless it
// is older, and nothing of a cleared generation (the last panel gone, a sign-out) comes back.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { TradingAccountService } from '@/application/services/trading_account_services'
import type { AccountSummarySnapshot, WsEvent } from '@/shared/events.generated'
import { listen, onShellReconnected } from '@/shell'

/** The topic of the account summary's updates. */
export const TRADE_ACCOUNTS_TOPIC = 'trade:accounts'

function emptySnapshot(): AccountSummarySnapshot {
  return { revision: 0, rows: [] }
}

export const useAccountSummaryStore = defineStore('account-summary', () => {
  const snapshot = ref<AccountSummarySnapshot>(emptySnapshot())
  const failed = ref(false)
  // Work begun before a clear compares this when it ends and is then dropped.
  const generation = ref(0)

  let consumers = 0
  let unlisten: (() => void) | undefined
  let stopReconnected: (() => void) | undefined
  let startup: Promise<void> | null = null
  // Until the first read is applied, updates are held: the newest one is applied after it.
  let hydrated = false
  let pending: AccountSummarySnapshot | null = null

  function apply(next: AccountSummarySnapshot): void {
    if (next.revision >= snapshot.value.revision) snapshot.value = next
  }

  function stopListening(): void {
    const stop = unlisten
    unlisten = undefined
    stop?.()
    stopReconnected?.()
    stopReconnected = undefined
  }

  // The table read again; a failure keeps what is shown (the refusal was logged and shown where
  // the command was answered), and the updates that follow still apply.
  async function reread(owner: number): Promise<void> {
    try {
      const table = await TradingAccountService.accountSummary()
      if (owner === generation.value && hydrated) apply(table)
    } catch {
      // Shown where the command was answered.
    }
  }

  function received(owner: number, event: WsEvent | undefined): void {
    if (owner !== generation.value || event?.kind !== 'account-summary-update') return
    const next = event.snapshot
    if (hydrated) {
      apply(next)
    } else if (pending === null || next.revision >= pending.revision) {
      pending = next
    }
  }

  async function start(owner: number): Promise<void> {
    hydrated = false
    pending = null
    try {
      unlisten = listen<WsEvent>(TRADE_ACCOUNTS_TOPIC, ({ payload }) => received(owner, payload))
    } catch (failure) {
      console.error('[accounts] could not follow the account summary', failure)
      failed.value = true
      return
    }
    if (owner !== generation.value) {
      stopListening()
      return
    }
    stopReconnected = onShellReconnected(() => void reread(owner))
    let table: AccountSummarySnapshot
    try {
      table = await TradingAccountService.accountSummary()
    } catch {
      // The refusal was logged and shown where the command was answered.
      if (owner !== generation.value) return
      stopListening()
      failed.value = true
      return
    }
    if (owner !== generation.value) return
    apply(table)
    if (pending !== null) apply(pending)
    pending = null
    hydrated = true
    failed.value = false
  }

  /** Holds the store for one panel; the returned release (once, same generation) lets go. */
  function acquire(): () => void {
    consumers += 1
    const owner = generation.value
    if (startup === null) startup = start(owner)
    let released = false
    return () => {
      if (released || owner !== generation.value) return
      released = true
      consumers -= 1
      if (consumers <= 0) clear()
    }
  }

  function clear(): void {
    generation.value += 1
    consumers = 0
    stopListening()
    startup = null
    hydrated = false
    pending = null
    snapshot.value = emptySnapshot()
    failed.value = false
  }

  /** Starts a failed start-up again; nothing unless it failed. */
  async function retry(): Promise<void> {
    if (!failed.value) return
    failed.value = false
    startup = null
    const release = acquire()
    try {
      await startup
    } finally {
      release()
    }
  }

  return { snapshot, failed, generation, acquire, clear, retry }
})
