// The rows of the spreader builder's leg detail: each leg's fields, its side, mode and hedge flag
// by their labels, and the fields its mode does not use marked disabled instead of a value.
import type { StrategyLegContract } from '@/shared/events.generated'
import {
  SIDE_OPTIONS,
  strategyOptionLabelKey,
  type StrategyChoice,
  type StrategyModeOptions,
} from './strategy-form/strategy-form-options'
import { usesField } from './strategy-form/strategy-form-state'

export interface StrategyLegDetailCell {
  value: string
  disabled: boolean
}

export interface StrategyLegDetailRow {
  id: string
  leg_id: number
  /** The outright the leg trades: "exchange\contract\date". */
  outright: string
  exchange_name: string
  contract_name: string
  contract_date: string
  side: string
  lots_multiplier: string
  support_multiplier: string
  mode: string
  hedge_flag: string
  safe_depth: StrategyLegDetailCell
  tolerance: StrategyLegDetailCell
  time_al: StrategyLegDetailCell
  stop_al: StrategyLegDetailCell
  active_region: StrategyLegDetailCell
  min_move: StrategyLegDetailCell
}

type Translate = (key: string) => string

function labelOf(choices: readonly StrategyChoice[], value: number, t: Translate): string {
  const choice = choices.find((c) => c.value === value)
  if (choice === undefined) return String(value)
  const key = strategyOptionLabelKey(choice.label)
  return key === null ? choice.label : t(`spreader.form.options.${key}`)
}

function cell(
  leg: StrategyLegContract,
  field: keyof StrategyLegContract & StrategyLegDetailKey,
  modes: StrategyModeOptions,
): StrategyLegDetailCell {
  if (!usesField({ mode: leg.mode }, field, modes)) return { value: '', disabled: true }
  const value = leg[field]
  return { value: String(value), disabled: false }
}

type StrategyLegDetailKey =
  'safe_depth' | 'tolerance' | 'time_al' | 'stop_al' | 'active_region' | 'min_move'

export function strategyContractLegDetails(
  legs: readonly StrategyLegContract[],
  modes: StrategyModeOptions,
  t: Translate,
): StrategyLegDetailRow[] {
  return legs.map((leg, index) => ({
    id: `${index}:${leg.leg_id}`,
    leg_id: leg.leg_id,
    outright: `${leg.exchange_name}\\${leg.contract_name}\\${leg.contract_date}`,
    exchange_name: leg.exchange_name,
    contract_name: leg.contract_name,
    contract_date: leg.contract_date,
    side: labelOf(SIDE_OPTIONS, leg.side, t),
    lots_multiplier: String(leg.lots_multiplier),
    support_multiplier: String(leg.support_multiplier),
    mode: labelOf(modes.modes, leg.mode, t),
    hedge_flag: labelOf(modes.hedgeFlags, leg.hedge_flag, t),
    safe_depth: cell(leg, 'safe_depth', modes),
    tolerance: cell(leg, 'tolerance', modes),
    time_al: cell(leg, 'time_al', modes),
    stop_al: cell(leg, 'stop_al', modes),
    active_region: cell(leg, 'active_region', modes),
    min_move: cell(leg, 'min_move', modes),
  }))
}
