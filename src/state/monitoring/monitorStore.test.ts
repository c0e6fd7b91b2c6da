// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { ElNotification } from 'element-plus'
import type { MonitorAlert, MonitorSnapshot } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import {
  alert,
  comparisonRule,
  ES,
  NQ,
  row,
  snapshot,
  valueRule,
} from '@/components/monitoring/testing/monitor-fixtures'
import { MONITORING_TOPIC, useMonitorStore } from './monitorStore'

let bridge: FakeShellBridge

function push(next: MonitorSnapshot): void {
  bridge.emit(MONITORING_TOPIC, { kind: 'monitor-updated', snapshot: next })
}

/** Answers the first fetch still pending. */
async function answerFetch(next: MonitorSnapshot): Promise<void> {
  const pending = bridge.pending('monitor_snapshot')[0]
  if (pending === undefined) throw new Error('no fetch pending')
  pending.resolve(next)
  await settle()
}

beforeEach(() => {
  setActivePinia(createPinia())
  bridge = installFakeShellBridge()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  ElNotification.closeAll()
  removeFakeShellBridge()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('the monitoring store follows the newest snapshot', () => {
  it('ignores an event at the held revision even when it differs', async () => {
    const store = useMonitorStore()
    store.acquire()
    await answerFetch(snapshot(5, { rows: [row(valueRule('a'))] }))
    push(snapshot(5, { rows: [] }))
    expect(store.snapshot.rows).toHaveLength(1)
    push(snapshot(4, { rows: [] }))
    expect(store.snapshot.revision).toBe(5)
    push(snapshot(6, { rows: [] }))
    expect(store.snapshot.rows).toHaveLength(0)
  })

  it('holds back events during the first fetch and notifies only for the newer one', async () => {
    const store = useMonitorStore()
    const notified: MonitorAlert[][] = []
    store.acquire((alerts) => notified.push(alerts))
    const rule = valueRule('a')
    const fetchedAlert = alert(rule)
    const laterAlert = alert(rule)
    // Both events arrive before the fetch answers; the newest of them is kept.
    push(snapshot(7, { activeAlerts: [fetchedAlert, laterAlert] }))
    push(snapshot(6, { activeAlerts: [fetchedAlert] }))
    expect(store.snapshot.revision).toBe(0)
    await answerFetch(snapshot(5, { activeAlerts: [fetchedAlert] }))
    // The fetched snapshot never notifies; the held-back one tells of its new alert alone.
    expect(store.snapshot.revision).toBe(7)
    expect(notified).toEqual([[laterAlert]])
  })

  it('does not apply a held-back event older than the fetch', async () => {
    const store = useMonitorStore()
    const notify = vi.fn()
    store.acquire(notify)
    push(snapshot(3, { activeAlerts: [alert(valueRule('a'))] }))
    await answerFetch(snapshot(5))
    expect(store.snapshot.revision).toBe(5)
    expect(notify).not.toHaveBeenCalled()
  })

  it('reads the snapshot again once the page channel reconnects and tells of an alert raised meanwhile', async () => {
    const store = useMonitorStore()
    const notified: MonitorAlert[][] = []
    store.acquire((alerts) => notified.push(alerts))
    const held = alert(valueRule('a'))
    await answerFetch(snapshot(1, { activeAlerts: [held] }))
    // Raised while the page was away: its push never came.
    const raised = alert(valueRule('b'))
    bridge.changeConnection('reconnected')
    await answerFetch(snapshot(4, { activeAlerts: [held, raised] }))
    expect(store.snapshot.revision).toBe(4)
    expect(notified).toEqual([[raised]])
  })

  it('tells of new alerts only, never of acknowledged ones', async () => {
    const store = useMonitorStore()
    const notified: MonitorAlert[][] = []
    store.acquire((alerts) => notified.push(alerts))
    const held = alert(valueRule('a'))
    await answerFetch(snapshot(1, { activeAlerts: [held] }))
    const fresh = alert(valueRule('b'))
    const acked = alert(valueRule('c'), { acknowledged: true })
    push(snapshot(2, { activeAlerts: [held, acked, fresh] }))
    push(snapshot(3, { activeAlerts: [held, acked, fresh] }))
    expect(notified).toEqual([[fresh]])
  })
})

describe('the monitoring store mutates one change at a time', () => {
  it('refuses a second save while one is in flight and sends the held revision', async () => {
    const store = useMonitorStore()
    store.acquire()
    await answerFetch(snapshot(2, { configRevision: 9 }))
    const first = store.mutate({ kind: 'delete', id: 'a' })
    expect(store.busy).toBe(true)
    await expect(store.mutate({ kind: 'delete', id: 'b' })).resolves.toBe(false)
    const sent = bridge.pending('mutate_monitor')
    expect(sent).toHaveLength(1)
    expect(sent[0]!.args).toEqual({ expectedRevision: 9, mutation: { kind: 'delete', id: 'a' } })
    sent[0]!.resolve(snapshot(3, { configRevision: 10 }))
    await expect(first).resolves.toBe(true)
    expect(store.busy).toBe(false)
    expect(store.snapshot.configRevision).toBe(10)
  })

  it('drops the reply of a mutation whose store was released meanwhile', async () => {
    const store = useMonitorStore()
    const release = store.acquire()
    await answerFetch(snapshot(2))
    const pending = store.mutate({ kind: 'stop_alerts', contract_id: null })
    release()
    expect(store.busy).toBe(false)
    bridge.pending('mutate_monitor')[0]!.resolve(snapshot(9))
    await expect(pending).resolves.toBe(false)
    expect(store.busy).toBe(false)
    expect(store.snapshot.revision).toBe(0)
    // A new consumer starts a new generation whose fetch is the truth.
    store.acquire()
    await answerFetch(snapshot(4))
    expect(store.snapshot.revision).toBe(4)
  })

  it('rejects with the refusal and leaves busy clear', async () => {
    const store = useMonitorStore()
    store.acquire()
    await answerFetch(snapshot(2))
    const pending = store.mutate({ kind: 'delete', id: 'a' })
    const refusal = {
      errorCode: 'MN0002',
      errorMsg: 'changed',
      errorKey: 'MN0002',
      errorFields: [],
    }
    bridge.pending('mutate_monitor')[0]!.reject(refusal)
    await expect(pending).rejects.toEqual(refusal)
    expect(store.busy).toBe(false)
  })

  it('resets the alerts of one contract or of all', async () => {
    const store = useMonitorStore()
    store.acquire()
    await answerFetch(snapshot(2, { configRevision: 3 }))
    bridge.answer('mutate_monitor', () => snapshot(3, { configRevision: 3 }))
    await store.stopAlerts(ES)
    await store.stopAlerts()
    expect(bridge.sent('mutate_monitor').map((c) => c.args)).toEqual([
      { expectedRevision: 3, mutation: { kind: 'stop_alerts', contract_id: ES } },
      { expectedRevision: 3, mutation: { kind: 'stop_alerts', contract_id: null } },
    ])
  })
})

describe('the monitoring store lives while it has consumers', () => {
  it('marks a failed start and starts again on retry', async () => {
    const store = useMonitorStore()
    store.acquire()
    bridge
      .pending('monitor_snapshot')[0]!
      .reject({ errorCode: 'MN0003', errorMsg: 'x', errorFields: [] })
    await settle()
    expect(store.failed).toBe(true)
    expect(bridge.listenerCount(MONITORING_TOPIC)).toBe(0)
    // The failure is the panel's banner to show, not a notice in every window holding the store.
    expect(document.querySelectorAll('.el-notification')).toHaveLength(0)
    // A second consumer does not start again: the failed start stands until retry.
    store.acquire()
    expect(bridge.sent('monitor_snapshot')).toHaveLength(1)
    void store.retry()
    expect(store.failed).toBe(false)
    await answerFetch(snapshot(3))
    expect(store.snapshot.revision).toBe(3)
    expect(bridge.listenerCount(MONITORING_TOPIC)).toBe(1)
  })

  it('empties itself when the last consumer releases, once per release', async () => {
    const store = useMonitorStore()
    const first = store.acquire()
    const second = store.acquire()
    await answerFetch(snapshot(3))
    first()
    first()
    expect(store.snapshot.revision).toBe(3)
    second()
    expect(store.snapshot.revision).toBe(0)
    expect(bridge.listenerCount(MONITORING_TOPIC)).toBe(0)
    // A release of the old generation changes nothing in the new one.
    store.acquire()
    second()
    expect(store.consumers).toBe(1)
  })
})

describe('the monitoring store marks contracts', () => {
  it('collects the contracts of the active alerts, blanks left out', async () => {
    const store = useMonitorStore()
    store.acquire()
    const strategy = comparisonRule('s', 'STRATEGY\\SPR\\2501', 'STRATEGY\\SPR\\2501')
    strategy.strategy = {
      key: 'STRATEGY\\SPR\\2501',
      stGroup: 'G',
      activeLegId: 1,
      passiveLegId: 2,
    }
    const blank = valueRule('blank', '')
    await answerFetch(
      snapshot(2, {
        activeAlerts: [alert(comparisonRule('c')), alert(strategy), alert(blank)],
      }),
    )
    expect([...store.activeContracts].sort()).toEqual([ES, NQ, 'STRATEGY\\SPR\\2501'].sort())
  })

  it('counts enabled rules per category, paused and unlabelled rules left out', async () => {
    const store = useMonitorStore()
    store.acquire()
    const active = valueRule('v1')
    await answerFetch(
      snapshot(2, {
        rows: [
          row(active),
          row(valueRule('v2')),
          row(comparisonRule('paused'), 'disabled'),
          row(valueRule('blank', '')),
        ].map((r) => (r.rule.id === 'paused' ? { ...r, rule: { ...r.rule, enabled: false } } : r)),
        activeAlerts: [alert(active)],
      }),
    )
    expect(Object.fromEntries(store.monitorTypesByContract)).toEqual({
      [ES]: { value: { enabled: 2, active: true } },
    })
  })
})
