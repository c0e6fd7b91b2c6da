// A strategy contract's monitors: the snapshot rows whose rule watches the strategy's source key
// under its group, what its button and cell say of them, the legs a monitor may compare (by the
// leg modes labelled active and passive) and the rule a new monitor starts from.
import { buildStrategyContractSourceKey } from '@/application/services/strategy_services/strategy_contract_source'
import type { StrategyModeOptions } from '@/components/instruments/strategy-form/strategy-form-options'
import type { MonitorRow, MonitorRule, StrategyContract } from '@/shared/events.generated'
import type { MonitorLegChoice } from './monitor-rule-draft'
import { newMonitorRule } from './monitorPresentation'

type Translate = (key: string, values?: Record<string, unknown>) => string

export function strategyMonitorRows(
  rows: readonly MonitorRow[],
  strategy: Pick<StrategyContract, 'contract_name' | 'contract_date'> | null,
  group: string | null,
): MonitorRow[] {
  if (strategy === null || group === null || group === '') return []
  const key = buildStrategyContractSourceKey(strategy)
  return rows.filter((row) => row.rule.strategy?.key === key && row.rule.strategy.stGroup === group)
}

/** "Add monitor", or "Edit monitor · 1/2 enabled", with " · Needs attention" when one needs it. */
export function strategyMonitorSummary(rows: readonly MonitorRow[], t: Translate): string {
  if (rows.length === 0) return t('monitoring.strategy.addMonitor')
  const enabled = rows.filter((row) => row.rule.enabled).length
  const parts = [
    t('monitoring.strategy.editMonitor'),
    t('monitoring.strategy.enabledCount', { enabled, total: rows.length }),
  ]
  if (rows.some((row) => row.status === 'needs_attention'))
    parts.push(t('monitoring.status.needs_attention'))
  return parts.join(' · ')
}

export function strategyLegChoices(
  strategy: Pick<StrategyContract, 'leg_contracts'> | null,
  modes: Pick<StrategyModeOptions, 'activeModes' | 'passiveModes'>,
): { active: MonitorLegChoice[]; passive: MonitorLegChoice[] } {
  const choice = (leg: StrategyContract['leg_contracts'][number]): MonitorLegChoice => ({
    legId: leg.leg_id,
    label: `${leg.leg_id}: ${[leg.exchange_name, leg.contract_name, leg.contract_date].join('\\')}`,
  })
  const legs = strategy?.leg_contracts ?? []
  return {
    active: legs.filter((leg) => modes.activeModes.has(leg.mode)).map(choice),
    passive: legs.filter((leg) => modes.passiveModes.has(leg.mode)).map(choice),
  }
}

/** A new monitor: open interest of the strategy against itself, its legs still to be chosen. */
export function newStrategyMonitorRule(strategy: StrategyContract, group: string): MonitorRule {
  const key = buildStrategyContractSourceKey(strategy)
  return {
    ...newMonitorRule(),
    name: strategy.contract_name,
    left: { kind: 'market_data', contract_id: key, field: 'open_interest' },
    right: { kind: 'market_data', contract_id: key, field: 'open_interest' },
    strategy: { key, stGroup: group, activeLegId: null, passiveLegId: null },
  }
}
