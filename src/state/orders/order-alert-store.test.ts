// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { OrderAlertEvents, OrderAlertService } from '@/application/services/order_services'
import type {
  OrderAlertResolveReason,
  OrderAlertSnapshot,
  OrderAlertStatus,
  OrderAlertWithSeq,
} from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { useOrderAlertStore } from './order-alert-store'

function change(
  seq: number,
  alertId: string,
  status: OrderAlertStatus,
  resolveReason: OrderAlertResolveReason | null = null,
): OrderAlertWithSeq {
  return {
    seq,
    alert: {
      alertId,
      action: 'submit',
      status,
      matchKey: 'client_order_id',
      matchValue: alertId,
      clientOrderId: alertId,
      originalOrderId: null,
      account: 'A1',
      symbol: null,
      side: 'buy',
      orderType: 'limit',
      createdAtMs: 1,
      deadlineMs: 2,
      triggeredAtMs: status === 'watching' ? null : 2,
      acknowledgedAtMs: null,
      resolvedAtMs: null,
      resolveReason,
      latestStatus: null,
    },
  }
}

let tones: string[]
let push: (alert: OrderAlertWithSeq) => void
let read: { resolve: (snapshot: OrderAlertSnapshot) => void; reject: (failure: unknown) => void }
let bridge: FakeShellBridge

beforeEach(() => {
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
  vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout'] })
  useAppSettingsStore().setOrderAlertSoundRepeatIntervalSeconds(10)
  tones = []
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    tones.push(this.dataset.tradeActivitySound ?? '?')
    return Promise.resolve()
  })
  vi.spyOn(OrderAlertEvents, 'alerts').mockImplementation((handler) => {
    push = handler
    return () => {}
  })
  vi.spyOn(OrderAlertService, 'loadOrderAlertSnapshot').mockImplementation(
    () => new Promise((resolve, reject) => (read = { resolve, reject })),
  )
})
afterEach(() => {
  useOrderAlertStore().stop()
  vi.useRealTimers()
  vi.restoreAllMocks()
  removeFakeShellBridge()
})

// The tones heard after `seconds` more.
const after = (seconds: number) => {
  vi.advanceTimersByTime(seconds * 1000)
  return tones.join(',')
}

describe('the order alert store', () => {
  it('sounds an alert a push turns active, repeats while one is active and ends with the last', async () => {
    const store = useOrderAlertStore()
    const started = store.ensureStarted()
    // Pushed while the snapshot is read: held, and the older of the two left.
    push(change(2, 'B', 'active'))
    push(change(1, 'C', 'active'))
    read.resolve({ lastSeq: 1, alerts: [change(1, 'A', 'active'), change(1, 'C', 'resolved')] })
    await started
    // A was active before the window looked: heard with the repeat. B turned active since.
    expect(after(0)).toBe('timeout')
    expect(after(10)).toBe('timeout,timeout')
    // Another change of an active alert, and an old one: nothing new.
    push(change(3, 'B', 'active'))
    push(change(1, 'B', 'watching'))
    expect(after(0)).toBe('timeout,timeout')
    // A ends; B still rings. Then B ends too: silence.
    push(change(4, 'A', 'acknowledged'))
    expect(after(10)).toBe('timeout,timeout,timeout')
    push(change(5, 'B', 'resolved'))
    expect(after(30)).toBe('timeout,timeout,timeout')
    // A watching alert is no timeout; one that turns active is, and the repeat starts again.
    push(change(6, 'D', 'watching'))
    expect(after(10)).toBe('timeout,timeout,timeout')
    push(change(7, 'D', 'active'))
    expect(after(10)).toBe('timeout,timeout,timeout,timeout,timeout')
    // Signed out: nothing more.
    store.stop()
    expect(after(30)).toBe('timeout,timeout,timeout,timeout,timeout')
  })

  it('sounds the rejection tone once for an alert a push closes as a failed send', async () => {
    const store = useOrderAlertStore()
    const started = store.ensureStarted()
    // A refusal pushed while the snapshot is read counts; one the snapshot holds does not.
    push(change(2, 'B', 'resolved', 'send_failed'))
    read.resolve({ lastSeq: 1, alerts: [change(1, 'A', 'resolved', 'send_failed')] })
    await started
    expect(after(0)).toBe('rejected')
    // The same change again, and alerts closed for other reasons: nothing.
    push(change(2, 'B', 'resolved', 'send_failed'))
    push(change(3, 'C', 'resolved', 'expected_status'))
    push(change(4, 'D', 'resolved', 'manual'))
    push(change(5, 'E', 'resolved', 'connection_retired'))
    expect(after(2)).toBe('rejected')
    // A watching alert the broker's refusal closes: the rejection tone, and no timeout after.
    push(change(6, 'F', 'watching'))
    push(change(7, 'F', 'resolved', 'send_failed'))
    expect(after(30)).toBe('rejected,rejected')
  })

  it('keeps its alerts, listener and alarm when the read after a reconnection fails, and reads again', async () => {
    const store = useOrderAlertStore()
    const started = store.ensureStarted()
    read.resolve({ lastSeq: 1, alerts: [change(1, 'A', 'active')] })
    await started
    expect(after(10)).toBe('timeout')
    const reads = vi.mocked(OrderAlertService.loadOrderAlertSnapshot)

    // The read fails: a change pushed while it was under way counts, and the alarm goes on.
    bridge.changeConnection('reconnected')
    expect(reads).toHaveBeenCalledTimes(2)
    expect(after(2)).toBe('timeout')
    push(change(2, 'B', 'active'))
    read.reject({ errorCode: 'SHELL', errorMsg: 'the back end closed the connection' })
    await settle()
    expect(after(0)).toBe('timeout,timeout')
    expect(bridge.connectionHandlerCount()).toBe(1)
    // Read again half a second after the failure; the alarm rings on while it is under way.
    expect(after(8)).toBe('timeout,timeout,timeout')

    // Both alerts ended while the page was away.
    expect(reads).toHaveBeenCalledTimes(3)
    expect(reads.mock.calls.slice(1)).toEqual([[{ silent: false }], [{ silent: true }]])
    read.resolve({ lastSeq: 4, alerts: [change(3, 'A', 'resolved'), change(4, 'B', 'resolved')] })
    await settle()
    expect(after(30)).toBe('timeout,timeout,timeout')

    // A later reconnection reads at once.
    bridge.changeConnection('reconnected')
    expect(reads).toHaveBeenCalledTimes(4)
  })

  it('reads its snapshot again once the page channel reconnects', async () => {
    const store = useOrderAlertStore()
    const started = store.ensureStarted()
    read.resolve({ lastSeq: 1, alerts: [change(1, 'A', 'active')] })
    await started
    expect(after(10)).toBe('timeout')
    // A was resolved while the page was away: its push never came, the snapshot says so.
    bridge.changeConnection('reconnected')
    read.resolve({ lastSeq: 2, alerts: [change(2, 'A', 'resolved')] })
    await settle()
    expect(after(30)).toBe('timeout')
  })
})
