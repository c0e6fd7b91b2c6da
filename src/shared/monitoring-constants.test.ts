import { describe, expect, it } from 'vitest'
import {
  MONITOR_COMPARISONS,
  MONITOR_FIELDS,
  MONITOR_LIMITS,
  MONITOR_MATCH_MODES,
  type MonitorComparison,
  type MonitorCondition,
  type MonitorField,
  type MonitorMatchMode,
  type MonitorOperand,
  type MonitorRule,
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
