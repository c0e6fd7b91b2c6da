// How a monitoring rule, row or alert reads on screen: its contract label and category, the
// contracts it watches, its contract text, its condition text in AND-before-OR groups and its
// observed values. Every monitoring view (the panel, the history, the notifications, the marks)
// names rules through these, so one rule reads the same everywhere.
import { formatInstrumentContractLabel } from '@/application/instruments/instrument-labels'
import type {
  MonitorCondition,
  MonitorConditionValues,
  MonitorMatchMode,
  MonitorOperand,
  MonitorRule,
} from '@/shared/events.generated'
import {
  MONITOR_COMPARISON_SYMBOLS,
  MONITOR_LIMITS,
  MONITOR_MATCH_MODE_WORDS,
  monitorFieldLabel,
} from '@/shared/monitoring'

type Translate = (key: string) => string

export type MonitorCategory = 'value' | 'comparison'
export const MONITOR_CATEGORIES: readonly MonitorCategory[] = ['value', 'comparison']

export function isMonitorCategory(text: unknown): text is MonitorCategory {
  return text === 'value' || text === 'comparison'
}

const isMarketData = (operand: MonitorOperand) => operand.kind === 'market_data'

/** The rule's own condition followed by its additional ones. */
export function monitorConditions(rule: MonitorRule): MonitorCondition[] {
  return [
    { left: rule.left, comparison: rule.comparison, right: rule.right },
    ...(rule.additionalConditions ?? []),
  ]
}

/** The join before each condition after the first: its own, else the match mode, else "all". */
export function monitorConditionJoins(rule: MonitorRule): MonitorMatchMode[] {
  const extra = rule.additionalConditions ?? []
  return extra.map((_, index) => rule.conditionJoins?.[index] ?? rule.matchMode ?? 'all')
}

/** The strategy key of a strategy rule, else the left contract when it is market data, else "". */
export function monitorContractLabel(rule: MonitorRule): string {
  if (rule.strategy) return rule.strategy.key
  return rule.left.kind === 'market_data' ? rule.left.contract_id : ''
}

/** "comparison" when some condition compares market data with market data, else "value". */
export function monitorCategory(rule: MonitorRule): MonitorCategory {
  return monitorConditions(rule).some((c) => isMarketData(c.left) && isMarketData(c.right))
    ? 'comparison'
    : 'value'
}

/** Every market-data contract of the rule's conditions, left before right, in condition order. */
export function monitorRuleContracts(rule: MonitorRule): string[] {
  const contracts: string[] = []
  for (const condition of monitorConditions(rule))
    for (const operand of [condition.left, condition.right])
      if (operand.kind === 'market_data') contracts.push(operand.contract_id)
  return contracts
}

/** Whether the rule is about the contract: by its label, or by one of the contracts it watches. */
export function monitorRuleNamesContract(rule: MonitorRule, contract: string): boolean {
  return monitorContractLabel(rule) === contract || monitorRuleContracts(rule).includes(contract)
}

/** A value as the page prints numbers; a missing one as a dash. */
export function monitorValueText(value: number | null | undefined): string {
  return value === null || value === undefined ? '—' : String(value)
}

export function monitorOperandText(operand: MonitorOperand, t: Translate): string {
  return operand.kind === 'constant' ? String(operand.value) : monitorFieldLabel(operand.field, t)
}

/**
 * The contract text: two lines for a rule comparing with a market-data right side ("Active" and
 * "Passive" for a strategy rule, "Contract" and "Reference contract" for others), else the left
 * contract alone.
 */
export function contractLabel(rule: MonitorRule, t: Translate, hidePrefix: boolean): string {
  const format = (operand: MonitorOperand) =>
    operand.kind === 'market_data'
      ? formatInstrumentContractLabel(operand.contract_id, t, hidePrefix)
      : ''
  if (rule.right.kind !== 'market_data') return format(rule.left)
  const [first, second] = rule.strategy
    ? ['monitoring.contractText.active', 'monitoring.contractText.passive']
    : ['monitoring.contractText.contract', 'monitoring.contractText.reference']
  return `${t(first)}: ${format(rule.left)}\n${t(second)}: ${format(rule.right)}`
}

/** The legs text: the contract text for strategy and reference rules, else a dash. */
export function conditionLegsLabel(rule: MonitorRule, t: Translate, hidePrefix: boolean): string {
  return rule.strategy || rule.right.kind === 'market_data'
    ? contractLabel(rule, t, hidePrefix)
    : '—'
}

/**
 * Labels joined as they are evaluated: AND binds before OR, so a new group starts at every "any"
 * join; groups of two or more are parenthesised when there is more than one group.
 */
export function conditionExpression(
  labels: readonly string[],
  joins: readonly MonitorMatchMode[],
): string {
  const groups: string[][] = []
  labels.forEach((label, index) => {
    const join = index === 0 ? undefined : (joins[index - 1] ?? 'all')
    if (index === 0 || join === 'any') groups.push([label])
    else groups[groups.length - 1]!.push(label)
  })
  const and = ` ${MONITOR_MATCH_MODE_WORDS.all} `
  const or = ` ${MONITOR_MATCH_MODE_WORDS.any} `
  return groups
    .map((group) =>
      groups.length > 1 && group.length > 1 ? `(${group.join(and)})` : group.join(and),
    )
    .join(or)
}

export function conditionLabel(rule: MonitorRule, t: Translate): string {
  const texts = monitorConditions(rule).map(
    (c) =>
      `${monitorOperandText(c.left, t)} ${MONITOR_COMPARISON_SYMBOLS[c.comparison]} ${monitorOperandText(c.right, t)}`,
  )
  return conditionExpression(texts, monitorConditionJoins(rule))
}

export function conditionValuesLabel(values: readonly MonitorConditionValues[]): string {
  if (values.length === 0) return '—'
  return values
    .map((pair) => `${monitorValueText(pair.leftValue)} / ${monitorValueText(pair.rightValue)}`)
    .join('; ')
}

/** A new value rule: last price at or above 0 on the contract (empty: none chosen yet). */
export function newMonitorRule(contract = ''): MonitorRule {
  return {
    id: '',
    name: '',
    enabled: true,
    left: { kind: 'market_data', contract_id: contract, field: 'last_price' },
    comparison: 'gte',
    right: { kind: 'constant', value: 0 },
    staleAfterSeconds: MONITOR_LIMITS.dataAgeDefaultSeconds,
    additionalConditions: [],
    matchMode: 'all',
    conditionJoins: [],
  }
}
