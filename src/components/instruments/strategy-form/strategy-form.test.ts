// The strategy contract form's rules without its drawing: target quantities in exact fractions,
// the formula checks, the full submit check with the cells it marks, templates, presets and mode
// changes, and what the window finally sends.
import { describe, expect, it } from 'vitest'
import type { EnumMappings } from '@/shared/events.generated'
import {
  normalizePriceFormulaForSubmit,
  normalizeStoredPriceFormula,
  toStrategyContract,
} from '../strategy-contract-payload'
import { checkPriceFormula } from './price-formula'
import { optionsFromStrategyEnumMapping, strategyModeOptions } from './strategy-form-options'
import {
  applyAutoSplit,
  applyDerivedQuantities,
  applyLegTemplate,
  changeLegMode,
  deriveLegQuantities,
  emptyLeg,
  formPayload,
  initialFormState,
  isFormValid,
  validateStrategyContractForm,
  withChasingDefaults,
  type StrategyContractFormState,
  type StrategyFormLeg,
} from './strategy-form-state'
import { deriveTargetQuantities } from './target-quantities'

const FALLBACK = strategyModeOptions(null)

describe('target quantities', () => {
  const cases: {
    name: string
    quantities: string[]
    active: boolean[]
    expected: { lots: number[]; support: number[] } | { kind: string; leg: number | null }
  }[] = [
    {
      name: 'scaled to the active leg',
      quantities: ['3', '1.5'],
      active: [true, false],
      expected: { lots: [1, 0.5], support: [1, 1] },
    },
    {
      name: 'as entered without an active leg',
      quantities: ['3', '1.5'],
      active: [false, false],
      expected: { lots: [3, 1.5], support: [3, 2] },
    },
    {
      name: 'exact thirds, reduced',
      quantities: ['3', '1', '2'],
      active: [true, false, false],
      expected: { lots: [1, 1 / 3, 2 / 3], support: [1, 1, 1] },
    },
    {
      name: 'a point before the digits, and tenths that a float would blur',
      quantities: ['.3', '0.1'],
      active: [false, true],
      expected: { lots: [3, 1], support: [3, 1] },
    },
    {
      name: 'the largest support multiplier',
      quantities: ['2147483647', '1'],
      active: [false, true],
      expected: { lots: [2147483647, 1], support: [2147483647, 1] },
    },
    {
      name: 'one past the largest support multiplier',
      quantities: ['2147483647.5', '1'],
      active: [false, true],
      expected: { kind: 'supportMultiplierLimit', leg: 0 },
    },
    {
      name: 'empty',
      quantities: ['1', ' '],
      active: [true, false],
      expected: { kind: 'required', leg: 1 },
    },
    {
      name: 'zero',
      quantities: ['0', '1'],
      active: [false, false],
      expected: { kind: 'positive', leg: 0 },
    },
    {
      name: 'negative',
      quantities: ['1', '-2'],
      active: [false, false],
      expected: { kind: 'positive', leg: 1 },
    },
    {
      name: 'not a number',
      quantities: ['1e3', '1'],
      active: [false, false],
      expected: { kind: 'positive', leg: 0 },
    },
    {
      name: 'two active legs',
      quantities: ['1', '2'],
      active: [true, true],
      expected: { kind: 'multipleActive', leg: null },
    },
  ]
  it.each(cases)('$name', ({ quantities, active, expected }) => {
    const result = deriveTargetQuantities(quantities, active)
    if ('lots' in expected) {
      expect(result.ok).toBe(true)
      if (!result.ok) return
      expect(result.legs.map((leg) => leg.lotsMultiplier)).toEqual(expected.lots)
      expect(result.legs.map((leg) => leg.minimumSupportMultiplier)).toEqual(expected.support)
    } else {
      expect(result).toEqual({ ok: false, ...expected })
    }
  })

  it('raises a support multiplier below its least value and keeps a disabled one', () => {
    const legs = applyLegTemplate([], 'two-passive', FALLBACK, false).map((leg, index) => ({
      ...leg,
      support_multiplier: index === 0 ? -1 : 1,
    }))
    const result = deriveLegQuantities(legs, ['3', '1.5'], FALLBACK)
    const applied = applyDerivedQuantities(legs, result)
    expect(applied.map((leg) => [leg.lots_multiplier, leg.support_multiplier])).toEqual([
      [3, -1],
      [1.5, 2],
    ])
  })
})

describe('price formula', () => {
  const opposite = [0, 1]
  const cases: [string, unknown[], ReturnType<typeof checkPriceFormula>][] = [
    ['p1-p2', opposite, null],
    ['2*p1-p2', opposite, null],
    ['p1*2-p2', opposite, null],
    ['lp1 - lp2 * 0.5', opposite, null],
    ['(p1+p2)/2', [0, 0], null],
    ['p1+p2', [0, 0], null],
    ['p1-p2', [0, 0], { kind: 'sideMismatch' }],
    ['p1-p2', [0, null], { kind: 'sideMismatch' }],
    ['2p1-p2', opposite, { kind: 'format' }],
    ['P1-p2', opposite, { kind: 'format' }],
    ['L1-p2', opposite, { kind: 'format' }],
    ['p1-p2+', opposite, { kind: 'format' }],
    ['abc', opposite, { kind: 'format' }],
    ['p1-x2', opposite, { kind: 'format' }],
    ['p1p2', opposite, { kind: 'format' }],
    ['p1 % p2', opposite, { kind: 'format' }],
    ['p3-p1', opposite, { kind: 'legReference', leg: 3, count: 2 }],
    ['lp12+p1', opposite, { kind: 'legReference', leg: 12, count: 2 }],
  ]
  it.each(cases)('%s with sides %j', (formula, sides, expected) => {
    expect(checkPriceFormula(formula, sides)).toEqual(expected)
  })

  it.each([
    ['ｐ１－ｐ２', 'p1-p2'],
    ['p1 \u2212 p2', 'p1 - p2'],
    ['  p1\u2013p2\u2014p3 ', 'p1-p2-p3'],
  ])('normalises %j for sending as %j, which then passes', (typed, sent) => {
    expect(normalizePriceFormulaForSubmit(typed)).toBe(sent)
    expect(checkPriceFormula(sent, [0, 1, 0])).toBeNull()
  })

  it('writes an older stored L1-L2 as p1-p2, leaving lp1 alone', () => {
    expect(normalizeStoredPriceFormula('L1－L2 + lp1')).toBe('p1-p2 + lp1')
  })
})

describe('options', () => {
  it('reads an enum table: numeric keys and labels only, by value; passive never counts as active', () => {
    const mappings = {
      strategy_leg_contract_mode: { '2': '主动', x: 'Active', '1': 'Passive', '3': ' ' },
      hedge_flag: { '1': 'Hedge', '4': '投机' },
    } as unknown as EnumMappings
    expect(optionsFromStrategyEnumMapping(mappings.strategy_leg_contract_mode)).toEqual([
      { value: 1, label: 'Passive' },
      { value: 2, label: '主动' },
    ])
    const options = strategyModeOptions(mappings)
    expect([...options.passiveModes]).toEqual([1])
    expect([...options.activeModes]).toEqual([2])
    expect(options.defaultPassiveMode).toBe(1)
    expect(options.defaultActiveMode).toBe(2)
    expect(options.defaultHedgeFlag).toBe(4)
  })
})

function validForm(): StrategyContractFormState {
  const state = initialFormState(null, 'CME\\ZC\\202503', FALLBACK)
  state.contract_name = 'SPR'
  state.contract_date = '202503'
  state.price_formula = 'p1-p2'
  state.tick_size = '0.5'
  state.max_vol = '10'
  state.leg_contracts[1] = {
    ...state.leg_contracts[1]!,
    exchange_name: 'CME',
    contract_name: 'ZC',
    contract_date: '202505',
  }
  return state
}

describe('a new form', () => {
  it('starts with two legs, the first Same and active on the outright, the second Opposite and passive', () => {
    const state = initialFormState(null, ' CME \\ ZC \\ 202503 ', FALLBACK)
    expect(state.leg_contracts.map((leg) => [leg.leg_id, leg.side, leg.mode])).toEqual([
      [1, 0, 1],
      [2, 1, 0],
    ])
    expect(state.leg_contracts[0]).toMatchObject({
      exchange_name: 'CME',
      contract_name: 'ZC',
      contract_date: '202503',
      safe_depth: -1,
      tolerance: -1,
    })
    expect(state.leg_contracts[1]).toMatchObject({ active_region: '-1', min_move: 1, tolerance: 2 })
  })

  it.each(['STRATEGY\\A\\B', 'CME\\ZC', 'CME\\\\202503'])(
    'takes no outright from %j',
    (outright) => {
      expect(initialFormState(null, outright, FALLBACK).leg_contracts[0]!.exchange_name).toBe('')
    },
  )
})

describe('submit check', () => {
  type Case = {
    name: string
    change: (state: StrategyContractFormState) => void
    quantities?: string[]
    fields?: Record<string, string>
    cells?: Record<number, Record<string, string>>
    target?: string
  }
  const cases: Case[] = [
    {
      name: 'blank basics and a zero tick',
      change: (s) => {
        s.contract_name = ' '
        s.contract_date = ''
        s.max_vol = ''
        s.tick_size = '0'
      },
      fields: {
        contract_name: 'requiredField',
        contract_date: 'requiredField',
        max_vol: 'requiredField',
        tick_size: 'positiveNumber',
      },
    },
    {
      name: 'a formula on the same sides',
      change: (s) => {
        s.leg_contracts[1]!.side = 0
      },
      fields: { price_formula: 'priceFormulaSideMismatch' },
    },
    {
      name: 'min active vol below 1, and a fraction',
      change: (s) => {
        s.min_active_vol = '0'
      },
      fields: { min_active_vol: 'minimumNumber' },
    },
    {
      name: 'a fractional min active vol',
      change: (s) => {
        s.min_active_vol = '1.5'
      },
      fields: { min_active_vol: 'integerField' },
    },
    {
      name: 'a leg without product, one without date',
      change: (s) => {
        s.leg_contracts[0]!.exchange_name = ''
        s.leg_contracts[1]!.contract_date = ' '
      },
      cells: { 0: { product: 'requiredField' }, 1: { contract: 'requiredField' } },
    },
    {
      name: 'multipliers out of range',
      change: (s) => {
        s.leg_contracts[0]!.lots_multiplier = '2.5'
        s.leg_contracts[0]!.support_multiplier = 2
        s.leg_contracts[1]!.lots_multiplier = 'abc'
        s.leg_contracts[1]!.support_multiplier = ''
      },
      quantities: ['1', '1'],
      cells: {
        0: { support_multiplier: 'supportMultiplierMinimum' },
        1: { lots_multiplier: 'positiveNumber', support_multiplier: 'requiredField' },
      },
    },
    {
      name: 'an empty side, a fractional hedge flag, bad values in the fields the modes use',
      change: (s) => {
        s.leg_contracts[0]!.side = ''
        s.leg_contracts[0]!.hedge_flag = '0.5'
        s.leg_contracts[0]!.min_move = 0
        s.leg_contracts[0]!.active_region = '1,,2'
        s.leg_contracts[1]!.tolerance = '1.5'
        // Fields the mode does not use are never checked.
        s.leg_contracts[0]!.tolerance = 'x'
        s.leg_contracts[1]!.active_region = 'x'
      },
      fields: { price_formula: 'priceFormulaSideMismatch' },
      cells: {
        0: {
          side: 'sideValue',
          hedge_flag: 'integerField',
          min_move: 'minMoveMinimum',
          active_region: 'activeRegionFormat',
        },
        1: { tolerance: 'integerField' },
      },
    },
    {
      name: 'target quantities on two active legs',
      change: (s) => {
        s.leg_contracts[1]!.mode = 1
      },
      target: 'multipleActive',
    },
  ]
  it.each(cases)('$name', ({ change, quantities, fields = {}, cells = {}, target }) => {
    const state = validForm()
    change(state)
    const result = validateStrategyContractForm(state, quantities ?? ['1', '1'], FALLBACK)
    expect(
      Object.fromEntries(Object.entries(result.fieldErrors).map(([k, v]) => [k, v!.key])),
    ).toEqual(fields)
    expect(
      Object.fromEntries(
        [...result.cellErrors].map(([leg, errors]) => [
          leg,
          Object.fromEntries([...errors].map(([cell, message]) => [cell, message.key])),
        ]),
      ),
    ).toEqual(cells)
    expect(result.targetQuantityError?.kind).toBe(target)
    expect(isFormValid(result)).toBe(false)
  })

  it('passes a valid form and emits what the back end reads', () => {
    const state = validForm()
    state.price_formula = ' ｐ１－ｐ２ '
    state.leg_contracts[0]!.active_region = ' 1 , 2 '
    const result = validateStrategyContractForm(state, ['1', '1'], FALLBACK)
    expect(isFormValid(result)).toBe(true)
    const payload = formPayload(state, FALLBACK)
    expect(payload.price_formula).toBe('p1-p2')
    expect(payload.tick_size).toBe(0.5)
    expect(
      payload.leg_contracts.map((leg) => [leg.active_region, leg.min_move, leg.tolerance]),
    ).toEqual([
      ['1,2', 1, -1],
      ['-1', 1, 2],
    ])
  })
})

describe('templates, presets and modes', () => {
  const leg = (mode: number, values: Partial<StrategyFormLeg> = {}): StrategyFormLeg => ({
    ...emptyLeg(0, FALLBACK),
    mode,
    ...values,
  })

  it('keeps the legs a template keeps, adds new ones, sets the modes', () => {
    const first = leg(0, { exchange_name: 'CME', contract_name: 'ZC', contract_date: '202503' })
    const three = applyLegTemplate([first], 'three-passive-active', FALLBACK, false)
    expect(three.map((l) => [l.leg_id, l.mode, l.side, l.exchange_name])).toEqual([
      [1, 1, 0, 'CME'],
      [2, 0, 1, ''],
      [3, 0, 1, ''],
    ])
    const two = applyLegTemplate(three, 'two-passive', FALLBACK, true)
    expect(two.map((l) => [l.mode, l.tolerance, l.time_al, l.stop_al])).toEqual([
      [0, 2, 5, 5],
      [0, 2, 5, 5],
    ])
  })

  it('auto split disables every support multiplier; chasing defaults set passive legs only', () => {
    expect(applyAutoSplit([leg(0), leg(1)]).map((l) => l.support_multiplier)).toEqual([-1, -1])
    const chased = [leg(0, { min_move: 3 }), leg(1, { min_move: 3, tolerance: 9 })].map((l) =>
      withChasingDefaults(l, FALLBACK),
    )
    expect(chased.map((l) => [l.min_move, l.tolerance, l.time_al, l.stop_al])).toEqual([
      [1, 2, 5, 5],
      [1, -1, -1, -1],
    ])
  })

  it('switching a leg from active to passive disables its active region and min move', () => {
    const active = leg(1, { active_region: '1,2', min_move: 4, safe_depth: -1 })
    expect(changeLegMode(active, 0, FALLBACK, false)).toMatchObject({
      mode: 0,
      active_region: '-1',
      min_move: 1,
    })
    expect(
      changeLegMode(leg(0, { safe_depth: 3, tolerance: 4 }), 1, FALLBACK, false),
    ).toMatchObject({ safe_depth: -1, tolerance: -1, time_al: -1, stop_al: -1 })
  })
})

describe('the contract the window sends', () => {
  it('fills every field the back end needs, whatever the form held', () => {
    const contract = toStrategyContract(
      {
        contract_name: 'SPR',
        contract_date: '202503',
        price_formula: 'p1-p2',
        tick_size: null,
        min_active_vol: 0.5,
        max_vol: '10',
        leg_contracts: [
          {
            leg_id: null,
            exchange_name: 'CME',
            contract_name: 'ZC',
            contract_date: '202503',
            side: -1,
            lots_multiplier: 1,
            support_multiplier: null,
            mode: 0,
            safe_depth: null,
            active_region: '1, 2',
            min_move: 7,
            tolerance: 3,
            time_al: -1,
            stop_al: null,
            hedge_flag: null,
          },
          {
            leg_id: 9,
            exchange_name: 'CME',
            contract_name: 'ZC',
            contract_date: '202505',
            side: 1,
            lots_multiplier: 2,
            support_multiplier: -1,
            mode: 1,
            safe_depth: 4,
            active_region: ' 1 , 2 ',
            min_move: 0,
            tolerance: 3,
            time_al: 3,
            stop_al: 3,
            hedge_flag: 2,
          },
        ],
      },
      FALLBACK,
    )
    expect(contract).toMatchObject({ tick_size: 0, min_active_vol: 1 })
    expect(contract.leg_contracts[0]).toMatchObject({
      leg_id: 1,
      side: 1,
      support_multiplier: 0,
      safe_depth: -1,
      // A passive leg's active region is never sent.
      active_region: '-1',
      min_move: 1,
      tolerance: 3,
      time_al: -1,
      stop_al: -1,
      hedge_flag: 0,
    })
    expect(contract.leg_contracts[1]).toMatchObject({
      leg_id: 9,
      safe_depth: -1,
      active_region: '1,2',
      min_move: 1,
      tolerance: -1,
    })
  })
})
