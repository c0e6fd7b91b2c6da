import { describe, expect, it } from 'vitest'
import type { MonitorRule } from '@/shared/events.generated'
import {
  addDraftCondition,
  draftFromRule,
  draftValid,
  removeDraftCondition,
  ruleFromDraft,
  type MonitorLegChoice,
  type MonitorRuleDraft,
} from './monitor-rule-draft'
import { newMonitorRule } from './monitorPresentation'
import { comparisonRule, ES, NQ } from './testing/monitor-fixtures'

function validValueDraft(): { rule: MonitorRule; draft: MonitorRuleDraft } {
  const rule = newMonitorRule(ES)
  const draft = draftFromRule(rule)
  draft.name = 'Breakout'
  return { rule, draft }
}

describe('the rule editor keeps "Save" off until the rule is valid', () => {
  it.each<[string, (draft: MonitorRuleDraft) => void, boolean]>([
    ['a valid rule', () => {}, true],
    ['a blank name', (d) => (d.name = '   '), false],
    ['120 characters', (d) => (d.name = 'x'.repeat(120)), true],
    ['121 characters', (d) => (d.name = 'x'.repeat(121)), false],
    // 120 characters outside the basic plane are 240 UTF-16 units: still allowed.
    ['120 astral characters', (d) => (d.name = '𝔸'.repeat(120)), true],
    ['a data age of 4', (d) => (d.staleAfterSeconds = 4), false],
    ['a data age of 5', (d) => (d.staleAfterSeconds = 5), true],
    ['a data age of 3600', (d) => (d.staleAfterSeconds = 3600), true],
    ['a data age of 3601', (d) => (d.staleAfterSeconds = 3601), false],
    ['a cleared data age', (d) => (d.staleAfterSeconds = 0), false],
    ['a cleared value', (d) => (d.conditions[0]!.right = { kind: 'constant', value: NaN }), false],
    ['a blank contract', (d) => (d.contract = '  '), false],
  ])('%s', (_what, change, valid) => {
    const { rule, draft } = validValueDraft()
    change(draft)
    expect(draftValid(rule, draft)).toBe(valid)
  })

  it('needs each comparison operand to name its own contract', () => {
    const rule = comparisonRule('c')
    const draft = draftFromRule(rule)
    expect(draft.comparison).toBe(true)
    expect(draftValid(rule, draft)).toBe(true)
    const right = draft.conditions[0]!.right
    if (right.kind === 'market_data') right.contract_id = ''
    expect(draftValid(rule, draft)).toBe(false)
  })

  it('needs two different eligible legs for a strategy rule, a lone choice preselected', () => {
    const key = 'STRATEGY\\SPR\\2501'
    const rule: MonitorRule = {
      ...comparisonRule('s', key, key),
      name: 'Spread',
      strategy: { key, stGroup: 'G', activeLegId: null, passiveLegId: null },
    }
    const active: MonitorLegChoice[] = [{ legId: 1, label: '1: A' }]
    const passive: MonitorLegChoice[] = [
      { legId: 1, label: '1: A' },
      { legId: 2, label: '2: B' },
    ]
    const draft = draftFromRule(rule, active, passive)
    expect(draft.activeLegId).toBe(1)
    expect(draft.passiveLegId).toBeNull()
    expect(draftValid(rule, draft, active, passive)).toBe(false)
    draft.passiveLegId = 1
    expect(draftValid(rule, draft, active, passive)).toBe(false)
    draft.passiveLegId = 2
    expect(draftValid(rule, draft, active, passive)).toBe(true)
    expect(ruleFromDraft(rule, draft).strategy).toEqual({
      key,
      stGroup: 'G',
      activeLegId: 1,
      passiveLegId: 2,
    })
  })
})

describe('the rule editor builds the saved rule', () => {
  it('removes the join before a removed condition', () => {
    const { draft } = validValueDraft()
    addDraftCondition(draft)
    addDraftCondition(draft)
    draft.joins = ['any', 'all']
    removeDraftCondition(draft, 1)
    expect(draft.joins).toEqual(['all'])
    expect(draft.conditions).toHaveLength(2)
    removeDraftCondition(draft, 0)
    expect(draft.joins).toEqual([])
    removeDraftCondition(draft, 0)
    expect(draft.conditions).toHaveLength(1)
  })

  it('stops adding conditions at sixteen', () => {
    const { draft } = validValueDraft()
    for (let i = 0; i < 20; i += 1) addDraftCondition(draft)
    expect(draft.conditions).toHaveLength(16)
    expect(draft.joins).toHaveLength(15)
  })

  it('trims the name, gives every left operand the contract and keeps the match mode', () => {
    const { rule, draft } = validValueDraft()
    draft.name = '  Breakout  '
    draft.contract = NQ
    addDraftCondition(draft)
    draft.joins = ['any']
    draft.conditions[1]!.right = { kind: 'constant', value: 7 }
    const saved = ruleFromDraft({ ...rule, matchMode: 'any' }, draft)
    expect(saved.name).toBe('Breakout')
    expect(saved.left).toEqual({ kind: 'market_data', contract_id: NQ, field: 'last_price' })
    expect(saved.additionalConditions).toEqual([
      {
        left: { kind: 'market_data', contract_id: NQ, field: 'last_price' },
        comparison: 'gte',
        right: { kind: 'constant', value: 7 },
      },
    ])
    expect(saved.conditionJoins).toEqual(['any'])
    expect(saved.matchMode).toBe('any')
    expect('strategy' in saved).toBe(false)
  })
})

describe('a new rule', () => {
  it('starts on the given contract, or none', () => {
    expect(newMonitorRule(ES).left).toEqual({
      kind: 'market_data',
      contract_id: ES,
      field: 'last_price',
    })
    expect(newMonitorRule()).toMatchObject({
      id: '',
      name: '',
      comparison: 'gte',
      staleAfterSeconds: 60,
    })
  })
})
