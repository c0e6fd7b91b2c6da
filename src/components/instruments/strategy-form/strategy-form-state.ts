// The state of the strategy contract form and everything it does with it that is no drawing:
// new legs, templates, the two presets, a mode change, the target quantities applied to the legs,
// and the full check before a submit with the cells it marks. Number fields may hold the text the
// user typed, so that a value that does not parse is marked instead of silently dropped.
import type { StrategyContract } from '@/shared/events.generated'
import {
  activeRegionForSubmit,
  normalizePriceFormulaForSubmit,
  normalizeStoredPriceFormula,
  type StrategyContractPayload,
} from '../strategy-contract-payload'
import { checkPriceFormula, type PriceFormulaError } from './price-formula'
import type { StrategyModeOptions } from './strategy-form-options'
import {
  deriveTargetQuantities,
  targetQuantityFromLots,
  type TargetQuantityErrorKind,
  type TargetQuantityResult,
} from './target-quantities'

export type FormNumber = number | string | null

export interface StrategyFormLeg {
  leg_id: number
  exchange_name: string
  contract_name: string
  contract_date: string
  side: FormNumber
  lots_multiplier: FormNumber
  support_multiplier: FormNumber
  mode: FormNumber
  safe_depth: FormNumber
  active_region: string
  min_move: FormNumber
  tolerance: FormNumber
  time_al: FormNumber
  stop_al: FormNumber
  hedge_flag: FormNumber
}

export interface StrategyContractFormState {
  contract_name: string
  contract_date: string
  price_formula: string
  tick_size: FormNumber
  min_active_vol: FormNumber
  max_vol: string
  leg_contracts: StrategyFormLeg[]
}

export type LegField = Exclude<keyof StrategyFormLeg, 'leg_id'> | 'leg_id'

export const PASSIVE_FIELDS = ['safe_depth', 'tolerance', 'time_al', 'stop_al'] as const
export const ACTIVE_FIELDS = ['active_region', 'min_move'] as const
type PassiveField = (typeof PASSIVE_FIELDS)[number]
type ActiveField = (typeof ACTIVE_FIELDS)[number]

export const DEFAULT_LEG_TEMPLATE = 'two-passive-active'
export const LEG_TEMPLATES = [
  { id: 'two-passive', legs: 2, firstActive: false },
  { id: 'two-passive-active', legs: 2, firstActive: true },
  { id: 'three-passive', legs: 3, firstActive: false },
  { id: 'three-passive-active', legs: 3, firstActive: true },
] as const
export type LegTemplateId = (typeof LEG_TEMPLATES)[number]['id']

export const CHASING_DEFAULTS = { tolerance: 2, time_al: 5, stop_al: 5 } as const
export const DEFAULT_MIN_MOVE = 1
export const MINIMUM_MIN_ACTIVE_VOL = 1

/** A field's value as a number: a finite number, or text that reads as one; else null. */
export function formNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value !== 'string' || value.trim() === '') return null
  const parsed = Number(value.trim())
  return Number.isFinite(parsed) ? parsed : null
}

function isBlank(value: unknown): boolean {
  return value === null || value === undefined || String(value).trim() === ''
}

export function usesField(
  leg: Pick<StrategyFormLeg, 'mode'>,
  field: LegField,
  modes: StrategyModeOptions,
): boolean {
  const mode = formNumber(leg.mode)
  if ((PASSIVE_FIELDS as readonly string[]).includes(field))
    return mode !== null && modes.passiveModes.has(mode)
  if ((ACTIVE_FIELDS as readonly string[]).includes(field))
    return mode !== null && modes.activeModes.has(mode)
  return true
}

export function isActiveLeg(leg: Pick<StrategyFormLeg, 'mode'>, modes: StrategyModeOptions) {
  const mode = formNumber(leg.mode)
  return mode !== null && modes.activeModes.has(mode)
}

export function emptyLeg(index: number, modes: StrategyModeOptions): StrategyFormLeg {
  return {
    leg_id: index + 1,
    exchange_name: '',
    contract_name: '',
    contract_date: '',
    side: index === 0 ? 0 : 1,
    lots_multiplier: 1,
    support_multiplier: 1,
    mode: modes.defaultPassiveMode,
    safe_depth: -1,
    active_region: '0',
    min_move: DEFAULT_MIN_MOVE,
    tolerance: 2,
    time_al: -1,
    stop_al: -1,
    hedge_flag: modes.defaultHedgeFlag,
  }
}

/** The value an unused restricted field holds. */
function disabledValue(field: PassiveField | ActiveField): number | string {
  if (field === 'active_region') return '-1'
  return field === 'min_move' ? DEFAULT_MIN_MOVE : -1
}

/** Unused restricted fields set to their disabled value. */
export function withUnusedFieldsDisabled(
  leg: StrategyFormLeg,
  modes: StrategyModeOptions,
): StrategyFormLeg {
  const next = { ...leg }
  for (const field of [...PASSIVE_FIELDS, ...ACTIVE_FIELDS]) {
    if (!usesField(next, field, modes))
      (next as Record<string, unknown>)[field] = disabledValue(field)
  }
  return next
}

export function withChasingDefaults(leg: StrategyFormLeg, modes: StrategyModeOptions) {
  const passive = usesField(leg, 'tolerance', modes)
  return {
    ...leg,
    min_move: DEFAULT_MIN_MOVE,
    tolerance: passive ? CHASING_DEFAULTS.tolerance : -1,
    time_al: passive ? CHASING_DEFAULTS.time_al : -1,
    stop_al: passive ? CHASING_DEFAULTS.stop_al : -1,
  }
}

export function renumbered(legs: readonly StrategyFormLeg[]): StrategyFormLeg[] {
  return legs.map((leg, index) => ({ ...leg, leg_id: index + 1 }))
}

/** The legs a template gives: kept up to its count, new ones after, modes as it says. */
export function applyLegTemplate(
  legs: readonly StrategyFormLeg[],
  template: LegTemplateId,
  modes: StrategyModeOptions,
  chasing: boolean,
): StrategyFormLeg[] {
  const shape = LEG_TEMPLATES.find((entry) => entry.id === template) ?? LEG_TEMPLATES[1]
  const next: StrategyFormLeg[] = []
  for (let index = 0; index < shape.legs; index += 1) {
    const base = legs[index] ?? emptyLeg(index, modes)
    const mode =
      index === 0 && shape.firstActive ? modes.defaultActiveMode : modes.defaultPassiveMode
    let leg = withUnusedFieldsDisabled({ ...base, leg_id: index + 1, mode }, modes)
    if (chasing) leg = withChasingDefaults(leg, modes)
    next.push(leg)
  }
  return next
}

/** Every leg's support multiplier Disabled, so the back end splits by the liquidity there is. */
export function applyAutoSplit(legs: readonly StrategyFormLeg[]): StrategyFormLeg[] {
  return legs.map((leg) => ({ ...leg, support_multiplier: -1 }))
}

/** The leg in another mode: unused fields disabled, the chasing defaults again when applied. */
export function changeLegMode(
  leg: StrategyFormLeg,
  mode: FormNumber,
  modes: StrategyModeOptions,
  chasing: boolean,
): StrategyFormLeg {
  const next = withUnusedFieldsDisabled({ ...leg, mode }, modes)
  return chasing ? withChasingDefaults(next, modes) : next
}

/** The form's starting state for a stored contract, or for a new one (two legs by the template). */
export function initialFormState(
  value: StrategyContract | null | undefined,
  outright: string | null | undefined,
  modes: StrategyModeOptions,
): StrategyContractFormState {
  const state: StrategyContractFormState = {
    contract_name: value?.contract_name ?? '',
    contract_date: value?.contract_date ?? '',
    price_formula: value ? normalizeStoredPriceFormula(value.price_formula) : '',
    tick_size: value && Number.isFinite(value.tick_size) ? value.tick_size : null,
    min_active_vol: value?.min_active_vol ?? MINIMUM_MIN_ACTIVE_VOL,
    max_vol: value?.max_vol ?? '',
    leg_contracts: renumbered((value?.leg_contracts ?? []).map((leg) => ({ ...leg }))),
  }
  if (state.leg_contracts.length > 0) return state
  state.leg_contracts = applyLegTemplate([emptyLeg(0, modes)], DEFAULT_LEG_TEMPLATE, modes, false)
  const parts = (outright ?? '').split('\\').map((part) => part.trim())
  if (
    parts.length === 3 &&
    parts.every((part) => part !== '') &&
    parts[0]!.toUpperCase() !== 'STRATEGY'
  ) {
    const first = state.leg_contracts[0]!
    state.leg_contracts[0] = {
      ...first,
      exchange_name: parts[0]!,
      contract_name: parts[1]!,
      contract_date: parts[2]!,
    }
  }
  return state
}

export function targetQuantitiesOf(legs: readonly StrategyFormLeg[]): string[] {
  return legs.map((leg) => targetQuantityFromLots(leg.lots_multiplier))
}

export function deriveLegQuantities(
  legs: readonly StrategyFormLeg[],
  quantities: readonly string[],
  modes: StrategyModeOptions,
): TargetQuantityResult {
  return deriveTargetQuantities(
    quantities,
    legs.map((leg) => isActiveLeg(leg, modes)),
  )
}

/** The derived lots on the legs; a support multiplier below its least value (not -1) raised. */
export function applyDerivedQuantities(
  legs: readonly StrategyFormLeg[],
  result: TargetQuantityResult,
): StrategyFormLeg[] {
  if (!result.ok) return [...legs]
  return legs.map((leg, index) => {
    const derived = result.legs[index]!
    const support = formNumber(leg.support_multiplier)
    const keep =
      support === -1 ||
      (support !== null && Number.isInteger(support) && support >= derived.minimumSupportMultiplier)
    return {
      ...leg,
      lots_multiplier: derived.lotsMultiplier,
      support_multiplier: keep ? leg.support_multiplier : derived.minimumSupportMultiplier,
    }
  })
}

/** One validation message: its key and the values it is filled with. */
export interface FormMessage {
  key: string
  params?: Record<string, string | number>
}

export type ContractField =
  'contract_name' | 'contract_date' | 'price_formula' | 'tick_size' | 'min_active_vol' | 'max_vol'

/** The label key (under spreader.form.fields) of every field. */
export const FIELD_LABELS: Record<ContractField | LegField | 'product' | 'contract', string> = {
  contract_name: 'name',
  contract_date: 'date',
  price_formula: 'formula',
  tick_size: 'tick',
  min_active_vol: 'minActiveVol',
  max_vol: 'maxVol',
  product: 'product',
  contract: 'contract',
  exchange_name: 'product',
  side: 'side',
  lots_multiplier: 'lotsMultiplier',
  support_multiplier: 'supportMultiplier',
  mode: 'mode',
  safe_depth: 'safeDepth',
  active_region: 'activeRegion',
  min_move: 'minMove',
  tolerance: 'tolerance',
  time_al: 'timeAl',
  stop_al: 'stopAl',
  hedge_flag: 'hedgeFlag',
  leg_id: 'legId',
}

/** A message naming a field: its {field} filled by the caller with the label of `field`. */
export interface FieldMessage extends FormMessage {
  field: keyof typeof FIELD_LABELS
}

export type LegCell = LegField | 'product' | 'contract'

export interface FormValidation {
  fieldErrors: Partial<Record<ContractField, FieldMessage>>
  /** Per leg position, the marked cells and their message. */
  cellErrors: Map<number, Map<LegCell, FieldMessage>>
  targetQuantityError: { kind: TargetQuantityErrorKind; leg: number | null } | null
}

export function priceFormulaMessage(error: PriceFormulaError): FieldMessage {
  switch (error.kind) {
    case 'format':
      return { key: 'priceFormulaFormat', field: 'price_formula' }
    case 'legReference':
      return {
        key: 'priceFormulaLegReference',
        field: 'price_formula',
        params: { leg: error.leg, count: error.count },
      }
    case 'sideMismatch':
      return { key: 'priceFormulaSideMismatch', field: 'price_formula' }
  }
}

function required(field: keyof typeof FIELD_LABELS): FieldMessage {
  return { key: 'requiredField', field }
}

/** Whether the value is empty, -1, or a whole number. */
function isEmptyDisabledOrWhole(value: FormNumber): boolean {
  if (isBlank(value)) return true
  const number = formNumber(value)
  return number !== null && Number.isInteger(number)
}

const ACTIVE_REGION = /^\s*-?\d+(?:\s*,\s*-?\d+)*\s*$/

function legCellErrors(
  leg: StrategyFormLeg,
  modes: StrategyModeOptions,
): Map<LegCell, FieldMessage> {
  const errors = new Map<LegCell, FieldMessage>()
  if (leg.exchange_name.trim() === '' || leg.contract_name.trim() === '')
    errors.set('product', required('product'))
  else if (leg.contract_date.trim() === '') errors.set('contract', required('contract'))
  const lots = formNumber(leg.lots_multiplier)
  if (isBlank(leg.lots_multiplier)) errors.set('lots_multiplier', required('lots_multiplier'))
  else if (lots === null || lots <= 0)
    errors.set('lots_multiplier', { key: 'positiveNumber', field: 'lots_multiplier' })
  const support = formNumber(leg.support_multiplier)
  const minimum = lots !== null && lots > 0 ? Math.ceil(lots) : 1
  if (isBlank(leg.support_multiplier))
    errors.set('support_multiplier', required('support_multiplier'))
  else if (support === null || !Number.isInteger(support) || (support !== -1 && support < minimum))
    errors.set('support_multiplier', {
      key: 'supportMultiplierMinimum',
      field: 'support_multiplier',
      params: { min: minimum },
    })
  const side = formNumber(leg.side)
  if (side !== 0 && side !== 1) errors.set('side', { key: 'sideValue', field: 'side' })
  for (const field of ['mode', 'hedge_flag', ...PASSIVE_FIELDS] as const) {
    if (!usesField(leg, field, modes)) continue
    if (!isEmptyDisabledOrWhole(leg[field])) errors.set(field, { key: 'integerField', field })
  }
  if (usesField(leg, 'min_move', modes) && !isBlank(leg.min_move)) {
    const minMove = formNumber(leg.min_move)
    if (minMove === null || !Number.isInteger(minMove) || minMove < DEFAULT_MIN_MOVE)
      errors.set('min_move', {
        key: 'minMoveMinimum',
        field: 'min_move',
        params: { min: DEFAULT_MIN_MOVE },
      })
  }
  if (usesField(leg, 'active_region', modes)) {
    const region = leg.active_region.trim()
    if (region !== '' && region !== '-1' && !ACTIVE_REGION.test(region))
      errors.set('active_region', { key: 'activeRegionFormat', field: 'active_region' })
  }
  return errors
}

/** Every check of a submit, in order; nothing may be sent while any field or cell is marked. */
export function validateStrategyContractForm(
  state: StrategyContractFormState,
  quantities: readonly string[],
  modes: StrategyModeOptions,
): FormValidation {
  const fieldErrors: FormValidation['fieldErrors'] = {}
  for (const field of ['contract_name', 'contract_date', 'price_formula', 'max_vol'] as const)
    if (state[field].trim() === '') fieldErrors[field] = required(field)
  const tick = formNumber(state.tick_size)
  if (tick === null || tick <= 0)
    fieldErrors.tick_size = { key: 'positiveNumber', field: 'tick_size' }
  if (fieldErrors.price_formula === undefined) {
    const formulaError = checkPriceFormula(
      normalizePriceFormulaForSubmit(state.price_formula),
      state.leg_contracts.map((leg) => formNumber(leg.side)),
    )
    if (formulaError !== null) fieldErrors.price_formula = priceFormulaMessage(formulaError)
  }
  const derived = deriveLegQuantities(state.leg_contracts, quantities, modes)
  const targetQuantityError = derived.ok ? null : { kind: derived.kind, leg: derived.leg }
  const minActive = formNumber(state.min_active_vol)
  if (minActive === null || minActive < MINIMUM_MIN_ACTIVE_VOL)
    fieldErrors.min_active_vol = {
      key: 'minimumNumber',
      field: 'min_active_vol',
      params: { min: MINIMUM_MIN_ACTIVE_VOL },
    }
  else if (!Number.isInteger(minActive))
    fieldErrors.min_active_vol = { key: 'integerField', field: 'min_active_vol' }
  const cellErrors = new Map<number, Map<LegCell, FieldMessage>>()
  for (const [index, leg] of state.leg_contracts.entries()) {
    const errors = legCellErrors(leg, modes)
    if (errors.size > 0) cellErrors.set(index, errors)
  }
  return { fieldErrors, cellErrors, targetQuantityError }
}

export function isFormValid(validation: FormValidation): boolean {
  return (
    Object.keys(validation.fieldErrors).length === 0 &&
    validation.cellErrors.size === 0 &&
    validation.targetQuantityError === null
  )
}

function payloadNumber(value: FormNumber): number | null {
  if (value === '-1') return -1
  return formNumber(value)
}

/** What a valid form emits. */
export function formPayload(
  state: StrategyContractFormState,
  modes: StrategyModeOptions,
): StrategyContractPayload {
  return {
    contract_name: state.contract_name,
    contract_date: state.contract_date,
    price_formula: normalizePriceFormulaForSubmit(state.price_formula),
    tick_size: formNumber(state.tick_size),
    min_active_vol: formNumber(state.min_active_vol),
    max_vol: state.max_vol,
    leg_contracts: state.leg_contracts.map((leg, index) => {
      const restricted = (field: PassiveField) => {
        const value = payloadNumber(leg[field])
        return !usesField(leg, field, modes) || value === null || value === -1 ? -1 : value
      }
      const minMove = payloadNumber(leg.min_move)
      return {
        leg_id: index + 1,
        exchange_name: leg.exchange_name,
        contract_name: leg.contract_name,
        contract_date: leg.contract_date,
        side: payloadNumber(leg.side),
        lots_multiplier: payloadNumber(leg.lots_multiplier),
        support_multiplier: payloadNumber(leg.support_multiplier),
        mode: payloadNumber(leg.mode),
        safe_depth: restricted('safe_depth'),
        active_region: activeRegionForSubmit(
          leg.active_region,
          usesField(leg, 'active_region', modes),
        ),
        min_move: !usesField(leg, 'min_move', modes) || minMove === -1 ? DEFAULT_MIN_MOVE : minMove,
        tolerance: restricted('tolerance'),
        time_al: restricted('time_al'),
        stop_al: restricted('stop_al'),
        hedge_flag: payloadNumber(leg.hedge_flag),
      }
    }),
  }
}
