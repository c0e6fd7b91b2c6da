// Rules, alerts and snapshots as the back end sends them, for the monitoring tests.
import type {
  MonitorAlert,
  MonitorRow,
  MonitorRule,
  MonitorSnapshot,
  StrategyContract,
  StrategyLegContract,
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

/** A leg of a strategy contract; mode 1 is active and 0 passive without a mapping. */
export function strategyLeg(
  legId: number,
  contractName: string,
  mode: number,
): StrategyLegContract {
  return {
    leg_id: legId,
    exchange_name: 'CME',
    contract_name: contractName,
    contract_date: '202612',
    mode,
    side: 0,
    lots_multiplier: 1,
    support_multiplier: 1,
    safe_depth: 0,
    active_region: '',
    min_move: 0,
    tolerance: 0,
    time_al: 0,
    stop_al: 0,
    hedge_flag: 0,
  }
}

/** The strategy "SPR" of 2501 (source key "STRATEGY\SPR\2501") over the given legs. */
export function spreadStrategy(legs: StrategyLegContract[]): StrategyContract {
  return {
    contract_name: 'SPR',
    contract_date: '2501',
    price_formula: 'p1-p2',
    tick_size: 1,
    min_active_vol: 1,
    max_vol: '10',
    leg_contracts: legs,
  }
}
