// The rule editor's working copy: the conditions in order with the join before each one, the
// name, the data age, the switch and a strategy rule's legs. It decides when "Save" may be
// pressed and builds the rule that is saved, so the form itself only binds inputs.
import type {
  MonitorCondition,
  MonitorMatchMode,
  MonitorOperand,
  MonitorRule,
} from '@/shared/events.generated'
import { MONITOR_LIMITS } from '@/shared/monitoring'
import { monitorConditionJoins, monitorConditions } from './monitorPresentation'

/** A leg a strategy rule may watch: its id and how it is shown. */
export interface MonitorLegChoice {
  legId: number
  label: string
}

export interface MonitorRuleDraft {
  name: string
  /** The value editor's one contract (every market-data left operand takes it on saving). */
  contract: string
  staleAfterSeconds: number
  enabled: boolean
  conditions: MonitorCondition[]
  /** One fewer than the conditions: `joins[i]` stands before `conditions[i + 1]`. */
  joins: MonitorMatchMode[]
  activeLegId: number | null
  passiveLegId: number | null
  /** Compares market data with market data: each operand carries its own contract. */
  comparison: boolean
}

function copyOperand(operand: MonitorOperand): MonitorOperand {
  return { ...operand }
}

function copyCondition(condition: MonitorCondition): MonitorCondition {
  return {
    left: copyOperand(condition.left),
    comparison: condition.comparison,
    right: copyOperand(condition.right),
  }
}

function onlyChoice(choices: readonly MonitorLegChoice[] | undefined): number | null {
  return choices?.length === 1 ? choices[0]!.legId : null
}

export function draftFromRule(
  rule: MonitorRule,
  activeChoices?: readonly MonitorLegChoice[],
  passiveChoices?: readonly MonitorLegChoice[],
): MonitorRuleDraft {
  const conditions = monitorConditions(rule).map(copyCondition)
  return {
    name: rule.name,
    contract: rule.left.kind === 'market_data' ? rule.left.contract_id : '',
    staleAfterSeconds: rule.staleAfterSeconds,
    enabled: rule.enabled,
    conditions,
    joins: monitorConditionJoins(rule),
    activeLegId: rule.strategy?.activeLegId ?? onlyChoice(activeChoices),
    passiveLegId: rule.strategy?.passiveLegId ?? onlyChoice(passiveChoices),
    comparison:
      rule.strategy !== undefined && rule.strategy !== null
        ? true
        : conditions.some((c) => c.right.kind === 'market_data'),
  }
}

export function newCondition(): MonitorCondition {
  return {
    left: { kind: 'market_data', contract_id: '', field: 'last_price' },
    comparison: 'gte',
    right: { kind: 'constant', value: 0 },
  }
}

/** Appends a condition joined with AND; nothing at the condition limit. */
export function addDraftCondition(draft: MonitorRuleDraft): void {
  if (draft.conditions.length >= MONITOR_LIMITS.conditionLimit) return
  draft.conditions.push(newCondition())
  draft.joins.push('all')
}

/** Removes condition `index` and the join before it (the first condition: the first join). */
export function removeDraftCondition(draft: MonitorRuleDraft, index: number): void {
  if (draft.conditions.length <= 1 || index < 0 || index >= draft.conditions.length) return
  draft.conditions.splice(index, 1)
  draft.joins.splice(index === 0 ? 0 : index - 1, 1)
}

/** Characters as the back end counts them: code points, not UTF-16 units. */
export function codePointLength(text: string): number {
  return [...text].length
}

function legChoiceValid(
  legId: number | null,
  choices: readonly MonitorLegChoice[] | undefined,
): boolean {
  return legId !== null && (choices ?? []).some((choice) => choice.legId === legId)
}

export function strategyLegsValid(
  draft: MonitorRuleDraft,
  activeChoices?: readonly MonitorLegChoice[],
  passiveChoices?: readonly MonitorLegChoice[],
): boolean {
  return (
    draft.activeLegId !== draft.passiveLegId &&
    legChoiceValid(draft.activeLegId, activeChoices) &&
    legChoiceValid(draft.passiveLegId, passiveChoices)
  )
}

function operandValid(operand: MonitorOperand, draft: MonitorRuleDraft): boolean {
  if (operand.kind === 'constant')
    return typeof operand.value === 'number' && Number.isFinite(operand.value)
  const contract = draft.comparison ? operand.contract_id : draft.contract
  return contract.trim() !== ''
}

export function draftValid(
  rule: MonitorRule,
  draft: MonitorRuleDraft,
  activeChoices?: readonly MonitorLegChoice[],
  passiveChoices?: readonly MonitorLegChoice[],
): boolean {
  if (rule.strategy && !strategyLegsValid(draft, activeChoices, passiveChoices)) return false
  const name = draft.name.trim()
  if (name === '' || codePointLength(name) > MONITOR_LIMITS.nameMaxLength) return false
  const age = draft.staleAfterSeconds
  if (
    !Number.isInteger(age) ||
    age < MONITOR_LIMITS.dataAgeMinSeconds ||
    age > MONITOR_LIMITS.dataAgeMaxSeconds
  )
    return false
  const count = draft.conditions.length
  if (count < 1 || count > MONITOR_LIMITS.conditionLimit || draft.joins.length !== count - 1)
    return false
  return draft.conditions.every(
    (condition) => operandValid(condition.left, draft) && operandValid(condition.right, draft),
  )
}

/**
 * The rule to save: the opened rule with the draft's name (trimmed), switch, data age, legs and
 * conditions. A value editor's market-data left operands all take the editor's contract; the
 * match mode is kept as it was, the joins say everything.
 */
export function ruleFromDraft(rule: MonitorRule, draft: MonitorRuleDraft): MonitorRule {
  const contract = draft.contract.trim()
  const conditions = draft.conditions.map((condition) => {
    const copy = copyCondition(condition)
    if (!draft.comparison && copy.left.kind === 'market_data')
      copy.left = { ...copy.left, contract_id: contract }
    // The back end refuses a contract with white space around it; a picker's text may carry some.
    for (const side of ['left', 'right'] as const) {
      const operand = copy[side]
      if (operand.kind === 'market_data')
        copy[side] = { ...operand, contract_id: operand.contract_id.trim() }
    }
    return copy
  })
  const [first, ...rest] = conditions
  const saved: MonitorRule = {
    ...rule,
    name: draft.name.trim(),
    enabled: draft.enabled,
    staleAfterSeconds: draft.staleAfterSeconds,
    left: first!.left,
    comparison: first!.comparison,
    right: first!.right,
    additionalConditions: rest,
    conditionJoins: [...draft.joins],
  }
  if (rule.strategy)
    saved.strategy = {
      ...rule.strategy,
      activeLegId: draft.activeLegId,
      passiveLegId: draft.passiveLegId,
    }
  return saved
}
