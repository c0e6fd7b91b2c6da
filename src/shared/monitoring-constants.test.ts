import { describe, expect, it } from 'vitest'
import {
  MONITOR_COMPARISONS,
  MONITOR_FIELDS,
  MONITOR_LIMITS,
  MONITOR_MATCH_MODES,
  type MonitorComparison,
  type MonitorCondition,
  type MonitorField,
  type MonitorHistoryPage,
  type MonitorHistoryQuery,
  type MonitorMatchMode,
  type MonitorMutation,
  type MonitorOperand,
  type MonitorRule,
  type MonitorSnapshot,
} from './events.generated'

// The monitoring editor's pickers and limits come from the back end's own records: what the page
// offers must be exactly what the back end reads and enforces.
describe('monitoring constants', () => {
  it('offers every field once, open interest first', () => {
    expect(MONITOR_FIELDS[0]).toBe('open_interest')
    expect(new Set(MONITOR_FIELDS).size).toBe(13)
    const last: MonitorField | undefined = MONITOR_FIELDS[MONITOR_FIELDS.length - 1]
    expect(last).toBe('prev_settlement')
  })

  it('lists the comparisons and joins by their wire words', () => {
    const comparisons: readonly MonitorComparison[] = MONITOR_COMPARISONS
    expect(comparisons).toEqual(['gt', 'gte', 'lt', 'lte', 'eq', 'ne'])
    const modes: readonly MonitorMatchMode[] = MONITOR_MATCH_MODES
    expect(modes).toEqual(['all', 'any'])
  })

  it('carries the limits the back end checks', () => {
    expect(MONITOR_LIMITS).toEqual({
      ruleLimit: 128,
      conditionLimit: 16,
      nameMaxLength: 120,
      dataAgeMinSeconds: 5,
      dataAgeMaxSeconds: 3600,
      dataAgeDefaultSeconds: 60,
      alertLimit: 200,
      historyPageSize: 200,
      retentionDefaultDays: 30,
      retentionMaxDays: 365,
    })
  })

  it('builds a rule the back end reads', () => {
    const left: MonitorOperand = {
      kind: 'market_data',
      contract_id: 'SHFE\\ag\\2501',
      field: MONITOR_FIELDS[0] ?? 'last_price',
    }
    const extra: MonitorCondition = {
      left,
      comparison: 'lte',
      right: { kind: 'constant', value: 10 },
    }
    const rule: MonitorRule = {
      id: '',
      name: 'New monitor',
      enabled: true,
      left,
      comparison: 'gt',
      right: { kind: 'constant', value: 5200.5 },
      staleAfterSeconds: MONITOR_LIMITS.dataAgeDefaultSeconds,
      additionalConditions: [extra],
      matchMode: 'all',
      conditionJoins: ['any'],
    }
    expect(JSON.parse(JSON.stringify(rule))).toEqual(rule)
    expect('strategy' in rule).toBe(false)
  })
})

// What the back end writes and reads, as the generated definitions must accept it: one sample of
// each record in its wire form.
describe('monitoring records', () => {
  const rule: MonitorRule = {
    id: 'r1',
    name: 'Spread',
    enabled: true,
    left: { kind: 'market_data', contract_id: 'A', field: 'bid_price' },
    comparison: 'gt',
    right: { kind: 'market_data', contract_id: 'B', field: 'offer_price' },
    staleAfterSeconds: 5,
    additionalConditions: [],
    matchMode: 'all',
    conditionJoins: [],
    strategy: { key: 'STRATEGY\\SPR\\2501', stGroup: 'G1', activeLegId: null, passiveLegId: 2 },
  }

  it('types a snapshot, a page, the edits and a query', () => {
    const snapshot: MonitorSnapshot = {
      revision: 4294967303,
      configRevision: 3,
      historyRevision: 1,
      retentionDays: 30,
      ready: true,
      rows: [
        { rule, status: 'needs_attention', leftValue: null, rightValue: null, conditionValues: [] },
      ],
      alerts: [],
      activeAlerts: [
        {
          id: '0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f',
          ruleId: 'r1',
          ruleName: 'Spread',
          condition: rule,
          triggeredAtMs: 5.0,
          leftValue: 101,
          rightValue: null,
          acknowledged: false,
          conditionValues: [{ leftValue: 101, rightValue: null }],
        },
      ],
      storageError: null,
    }
    const page: MonitorHistoryPage = { alerts: snapshot.activeAlerts, nextCursor: null }
    const edits: MonitorMutation[] = [
      { kind: 'save', rule },
      { kind: 'delete', id: 'r1' },
      { kind: 'acknowledge', id: '0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f' },
      { kind: 'stop_alerts', contract_id: null },
    ]
    const query: MonitorHistoryQuery = { before: null, contractId: 'A' }
    expect(edits.map((e) => e.kind)).toEqual(['save', 'delete', 'acknowledge', 'stop_alerts'])
    expect(page.alerts[0]?.condition.strategy?.passiveLegId).toBe(2)
    expect(query.before).toBeNull()
  })
})
