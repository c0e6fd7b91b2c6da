// What the strategy contract form hands the editor window, and how the window turns it into the
// contract the create and update commands send. The form may hold a number field as null (empty
// or not a number); the conversion gives every field the value the back end expects for it.
import type { StrategyContract, StrategyLegContract } from '@/shared/events.generated'

export interface StrategyLegPayload {
  leg_id: number | null
  exchange_name: string
  contract_name: string
  contract_date: string
  side: number | null
  lots_multiplier: number | null
  support_multiplier: number | null
  mode: number | null
  safe_depth: number | null
  active_region: string
  min_move: number | null
  tolerance: number | null
  time_al: number | null
  stop_al: number | null
  hedge_flag: number | null
}

export interface StrategyContractPayload {
  contract_name: string
  contract_date: string
  price_formula: string
  tick_size: number | null
  min_active_vol: number | null
  max_vol: string
  leg_contracts: StrategyLegPayload[]
}

/** Which mode values are passive and which active (a mode in neither uses no restricted field). */
export interface StrategyModeClasses {
  passiveModes: ReadonlySet<number>
  activeModes: ReadonlySet<number>
}

const DASHES = /[\u2010-\u2015\u2212]/g

/** The formula as it is sent: full-width forms folded, every dash a "-", trimmed. */
export function normalizePriceFormulaForSubmit(formula: string): string {
  return formula.normalize('NFKC').replace(DASHES, '-').trim()
}

/** A stored or imported formula for the form: as for sending, and the older "L1" written "p1". */
export function normalizeStoredPriceFormula(formula: string): string {
  return normalizePriceFormulaForSubmit(formula).replace(/\bL(?=\d)/g, 'p')
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback
}

function isUnset(value: unknown): boolean {
  return value === null || value === undefined || value === -1 || value === '-1'
}

/** The active region as sent: "-1" when unused, disabled or blank, else without blanks at commas. */
export function activeRegionForSubmit(region: unknown, used: boolean): string {
  if (!used || isUnset(region)) return '-1'
  const text = String(region).trim()
  return text === '' ? '-1' : text.replace(/\s*,\s*/g, ',')
}

function restricted(value: unknown, used: boolean): number {
  if (!used || isUnset(value)) return -1
  return numberOr(value, 0)
}

export function toStrategyContract(
  payload: StrategyContractPayload,
  modes: StrategyModeClasses,
): StrategyContract {
  const minActive = payload.min_active_vol
  return {
    contract_name: payload.contract_name,
    contract_date: payload.contract_date,
    price_formula: payload.price_formula,
    tick_size: numberOr(payload.tick_size, 0),
    min_active_vol:
      typeof minActive === 'number' && Number.isFinite(minActive) && minActive >= 1 ? minActive : 1,
    max_vol: payload.max_vol,
    leg_contracts: payload.leg_contracts.map((leg, index): StrategyLegContract => {
      const mode = numberOr(leg.mode, 0)
      const passive = modes.passiveModes.has(mode)
      const active = modes.activeModes.has(mode)
      const minMove = leg.min_move
      return {
        leg_id: numberOr(leg.leg_id, index + 1),
        exchange_name: leg.exchange_name,
        contract_name: leg.contract_name,
        contract_date: leg.contract_date,
        side: leg.side === -1 ? 1 : numberOr(leg.side, 0),
        lots_multiplier: numberOr(leg.lots_multiplier, 0),
        support_multiplier: numberOr(leg.support_multiplier, 0),
        mode,
        safe_depth: restricted(leg.safe_depth, passive),
        active_region: activeRegionForSubmit(leg.active_region, active),
        min_move:
          !active || minMove === null || minMove === -1 || !Number.isFinite(minMove) || minMove < 1
            ? 1
            : minMove,
        tolerance: restricted(leg.tolerance, passive),
        time_al: restricted(leg.time_al, passive),
        stop_al: restricted(leg.stop_al, passive),
        hedge_flag: numberOr(leg.hedge_flag, 0),
      }
    }),
  }
}
