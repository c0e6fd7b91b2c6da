// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElNotification } from 'element-plus'
import { i18n, setLocale } from '@/i18n'
import { strategyModeOptions } from '@/components/instruments/strategy-form/strategy-form-options'
import type { MonitorRule } from '@/shared/events.generated'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import { MONITORING_TOPIC, useMonitorStore } from '@/state/monitoring/monitorStore'
import {
  newStrategyMonitorRule,
  strategyLegChoices,
  strategyMonitorRows,
  strategyMonitorSummary,
} from './strategy-monitors'
import {
  comparisonRule,
  row,
  snapshot,
  spreadStrategy,
  strategyLeg,
} from './testing/monitor-fixtures'
import { useMonitorDeletion } from './use-monitor-deletion'

const SPREAD = spreadStrategy([
  strategyLeg(1, 'ES', 1),
  strategyLeg(2, 'NQ', 0),
  strategyLeg(3, 'YM', 0),
])
const KEY = 'STRATEGY\\SPR\\2501'

function monitor(id: string, group = 'G1', extra: Partial<MonitorRule> = {}): MonitorRule {
  return {
    ...comparisonRule(id, KEY, KEY),
    strategy: { key: KEY, stGroup: group, activeLegId: 1, passiveLegId: 2 },
    ...extra,
  }
}

const t = (key: string, values?: Record<string, unknown>) =>
  i18n.global.t(key, values ?? {}) as string

describe("a strategy's monitors", () => {
  beforeEach(() => setLocale('en'))

  it('are the rows of its key under its group', () => {
    const rows = [row(monitor('a')), row(monitor('b', 'G2')), row(comparisonRule('c'))]
    expect(strategyMonitorRows(rows, SPREAD, 'G1').map((r) => r.rule.id)).toEqual(['a'])
    expect(strategyMonitorRows(rows, SPREAD, null)).toEqual([])
  })

  it.each([
    [[], 'Add monitor'],
    [[row(monitor('a'))], 'Edit monitor · 1/1 enabled'],
    [
      [row(monitor('a')), row(monitor('b', 'G1', { enabled: false }), 'needs_attention')],
      'Edit monitor · 1/2 enabled · Needs attention',
    ],
  ])('read %#: %s', (rows, text) => {
    expect(strategyMonitorSummary(rows, t)).toBe(text)
  })

  it('compare legs chosen by their modes, 1 active and 0 passive without a mapping', () => {
    const { active, passive } = strategyLegChoices(SPREAD, strategyModeOptions(null))
    expect(active).toEqual([{ legId: 1, label: '1: CME\\ES\\202612' }])
    expect(passive.map((c) => c.legId)).toEqual([2, 3])
  })

  it('start a new one on the strategy key, named after the strategy, legs to choose', () => {
    expect(newStrategyMonitorRule(SPREAD, 'G1')).toMatchObject({
      id: '',
      name: 'SPR',
      left: { kind: 'market_data', contract_id: KEY, field: 'open_interest' },
      right: { kind: 'market_data', contract_id: KEY, field: 'open_interest' },
      strategy: { key: KEY, stGroup: 'G1', activeLegId: null, passiveLegId: null },
    })
  })
})

describe('deleting several monitors', () => {
  let bridge: FakeShellBridge
  let wrapper: VueWrapper | undefined

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = installFakeShellBridge()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  // The deletion in a host component of its own, as a panel holds it.
  const Host = defineComponent({
    props: { deletable: { type: Function, required: true } },
    setup(props, { expose }) {
      expose(useMonitorDeletion(() => (props.deletable as () => string[])()))
      return () => h('div')
    },
  })
  function hostDeletion(deletable: () => string[]): ReturnType<typeof useMonitorDeletion> {
    wrapper = mount(Host, { props: { deletable } })
    return wrapper.vm as unknown as ReturnType<typeof useMonitorDeletion>
  }

  afterEach(() => {
    wrapper?.unmount()
    ElNotification.closeAll()
    removeFakeShellBridge()
    vi.restoreAllMocks()
  })

  it('stops once another window changed the rules between two deletes', async () => {
    const store = useMonitorStore()
    store.acquire()
    const ids = ['a', 'b', 'c']
    bridge
      .pending('monitor_snapshot')[0]!
      .resolve(snapshot(10, { configRevision: 4, rows: ids.map((id) => row(monitor(id))) }))
    await settle()
    const deletion = hostDeletion(() => store.snapshot.rows.map((r) => r.rule.id))
    const run = deletion.remove(ids, 4)
    await settle()
    const first = bridge.pending('mutate_monitor')[0]!
    expect(first.args).toEqual({ expectedRevision: 4, mutation: { kind: 'delete', id: 'a' } })
    // Another window saves a rule before the reply arrives: the rules are at 6, not 5.
    bridge.emit(MONITORING_TOPIC, {
      kind: 'monitor-updated',
      snapshot: snapshot(12, { configRevision: 6, rows: [row(monitor('b')), row(monitor('c'))] }),
    })
    first.resolve(snapshot(11, { configRevision: 5, rows: [row(monitor('b')), row(monitor('c'))] }))
    await run
    expect(bridge.sent('mutate_monitor')).toHaveLength(1)
    expect(store.snapshot.rows.map((r) => r.rule.id)).toEqual(['b', 'c'])
    // A component's exposed refs read unwrapped.
    expect(wrapper!.vm).toMatchObject({ deleting: false })
  })

  it('deletes them all in order when nothing else changes', async () => {
    const store = useMonitorStore()
    store.acquire()
    bridge
      .pending('monitor_snapshot')[0]!
      .resolve(snapshot(10, { configRevision: 4, rows: ['a', 'b'].map((id) => row(monitor(id))) }))
    await settle()
    let revision = 4
    bridge.answer('mutate_monitor', () => {
      revision += 1
      return snapshot(10 + revision, { configRevision: revision })
    })
    const deletion = hostDeletion(() => ['a', 'b'])
    await deletion.remove(['a', 'b'], 4)
    expect(bridge.sent('mutate_monitor').map((c) => c.args)).toEqual([
      { expectedRevision: 4, mutation: { kind: 'delete', id: 'a' } },
      { expectedRevision: 5, mutation: { kind: 'delete', id: 'b' } },
    ])
  })
})
