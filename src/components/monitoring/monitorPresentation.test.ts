import { describe, expect, it } from 'vitest'
import type { MonitorMatchMode, MonitorRule } from '@/shared/events.generated'
import {
  conditionExpression,
  conditionLabel,
  conditionLegsLabel,
  conditionValuesLabel,
  contractLabel,
  monitorCategory,
  monitorContractLabel,
  monitorRuleContracts,
} from './monitorPresentation'
import { comparisonRule, ES, NQ, valueRule } from './testing/monitor-fixtures'

// Keys stand for texts: what matters is which text goes where.
const t = (key: string) => key.replace(/^monitoring\.(fields|contractText)\./, '')

const SPREAD = 'STRATEGY\\SPR\\2501'
function strategyRule(): MonitorRule {
  return {
    ...comparisonRule('s', SPREAD, SPREAD),
    strategy: { key: SPREAD, stGroup: 'G1', activeLegId: 1, passiveLegId: 2 },
  }
}

function valueRuleWith(
  joins: MonitorMatchMode[],
  matchMode: MonitorMatchMode = 'all',
): MonitorRule {
  return valueRule('v', ES, {
    matchMode,
    additionalConditions: joins.map((_, i) => ({
      left: { kind: 'market_data', contract_id: ES, field: 'volume' },
      comparison: 'lt',
      right: { kind: 'constant', value: i + 1 },
    })),
    conditionJoins: joins,
  })
}

describe('condition expressions', () => {
  it.each<[string[], MonitorMatchMode[], string]>([
    [['1'], [], '1'],
    [['1', '2', '3'], ['all', 'all'], '1 AND 2 AND 3'],
    [['1', '2', '3'], ['any', 'any'], '1 OR 2 OR 3'],
    [['1', '2', '3', '4'], ['all', 'any', 'all'], '(1 AND 2) OR (3 AND 4)'],
    [['1', '2', '3'], ['any', 'all'], '1 OR (2 AND 3)'],
  ])('%j joined %j reads %s', (labels, joins, expected) => {
    expect(conditionExpression(labels, joins)).toBe(expected)
  })

  it('takes each join from the rule, else its match mode', () => {
    expect(conditionLabel(valueRuleWith(['any']), t)).toBe('last_price ≥ 100 OR volume < 1')
    const noJoins = { ...valueRuleWith(['all', 'all'], 'any'), conditionJoins: [] }
    expect(conditionLabel(noJoins, t)).toBe('last_price ≥ 100 OR volume < 1 OR volume < 2')
  })
})

describe('rule texts', () => {
  it.each<[string, MonitorRule, string, string]>([
    ['a value rule', valueRule('v'), ES, '—'],
    [
      'a reference rule',
      comparisonRule('c'),
      `contract: ${ES}\nreference: ${NQ}`,
      `contract: ${ES}\nreference: ${NQ}`,
    ],
    [
      'a strategy rule',
      strategyRule(),
      'active: instruments.strategyExchange\\SPR\\2501\npassive: instruments.strategyExchange\\SPR\\2501',
      'active: instruments.strategyExchange\\SPR\\2501\npassive: instruments.strategyExchange\\SPR\\2501',
    ],
  ])('%s: contract and legs texts', (_what, rule, contract, legs) => {
    expect(contractLabel(rule, t, false)).toBe(contract)
    expect(conditionLegsLabel(rule, t, false)).toBe(legs)
  })

  it('labels, categories and watched contracts', () => {
    expect(monitorContractLabel(strategyRule())).toBe(SPREAD)
    expect(monitorContractLabel(comparisonRule('c'))).toBe(ES)
    expect(monitorContractLabel({ ...valueRule('x'), left: { kind: 'constant', value: 1 } })).toBe(
      '',
    )
    expect(monitorCategory(valueRuleWith(['all', 'any']))).toBe('value')
    expect(monitorCategory(comparisonRule('c'))).toBe('comparison')
    expect(monitorRuleContracts(comparisonRule('c'))).toEqual([ES, NQ])
    expect(monitorRuleContracts(valueRuleWith(['all']))).toEqual([ES, ES])
  })

  it('prints observed values, a missing one as a dash', () => {
    expect(conditionValuesLabel([])).toBe('—')
    expect(
      conditionValuesLabel([
        { leftValue: 101.5, rightValue: 100 },
        { leftValue: null, rightValue: 3 },
      ]),
    ).toBe('101.5 / 100; — / 3')
  })
})
