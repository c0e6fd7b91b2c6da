// Rules, alerts and snapshots as the back end sends them, for the monitoring tests.
import type {
  MonitorAlert,
  MonitorRow,
  MonitorRule,
  MonitorSnapshot,
} from '@/shared/events.generated'
import { emptyMonitorSnapshot } from '@/state/monitoring/monitorStore'

export const ES = 'CME\\ES\\202612'
export const NQ = 'CME\\NQ\\202612'

export function valueRule(
  id: string,
  contract = ES,
  extra: Partial<MonitorRule> = {},
): MonitorRule {
  return {
    id,
    name: `Rule ${id}`,
    enabled: true,
    left: { kind: 'market_data', contract_id: contract, field: 'last_price' },
    comparison: 'gte',
    right: { kind: 'constant', value: 100 },
    staleAfterSeconds: 60,
    additionalConditions: [],
    matchMode: 'all',
    conditionJoins: [],
    ...extra,
  }
}

export function comparisonRule(id: string, left = ES, right = NQ): MonitorRule {
  return valueRule(id, left, {
    right: { kind: 'market_data', contract_id: right, field: 'bid_price' },
  })
}

export function row(rule: MonitorRule, status: MonitorRow['status'] = 'watching'): MonitorRow {
  return { rule, status, leftValue: null, rightValue: null, conditionValues: [] }
}

let alertCount = 0
export function alert(rule: MonitorRule, extra: Partial<MonitorAlert> = {}): MonitorAlert {
  alertCount += 1
  const id = `00000000-0000-4000-8000-${String(alertCount).padStart(12, '0')}`
  return {
    id,
    ruleId: rule.id,
    ruleName: rule.name,
    condition: rule,
    triggeredAtMs: 1_760_000_000_000 + alertCount,
    leftValue: 101,
    rightValue: 100,
    acknowledged: false,
    conditionValues: [{ leftValue: 101, rightValue: 100 }],
    ...extra,
  }
}

export function snapshot(revision: number, extra: Partial<MonitorSnapshot> = {}): MonitorSnapshot {
  return { ...emptyMonitorSnapshot(), revision, configRevision: 1, ready: true, ...extra }
}
