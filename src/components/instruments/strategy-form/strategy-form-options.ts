// The choices of a strategy leg's side, mode and hedge flag, from the product metadata's enum
// tables when the catalogue has them, and which mode values count as passive or active: that
// decides which execution fields a leg uses.
import type { EnumMappings } from '@/shared/events.generated'

export interface StrategyChoice {
  value: number
  /** The label as the table or the fallback gives it. */
  label: string
}

/** Labels shown in the user's language instead of as the table spells them. */
const TRANSLATED_LABELS = new Set([
  'active',
  'passive',
  'same',
  'sameside',
  'opposite',
  'oppositeside',
  'speculate',
  'speculation',
  'hedge',
  'arbitrage',
  'all',
  'disabled',
  'value',
])

/** The translation key under spreader.form.options of a label, or null to show it as it is. */
export function strategyOptionLabelKey(label: string): string | null {
  const folded = label
    .trim()
    .toLowerCase()
    .replace(/[\s_-]/g, '')
  return TRANSLATED_LABELS.has(folded) ? folded : null
}

/** The entries with a whole-number key and a label that is not blank, by value. */
export function optionsFromStrategyEnumMapping(
  mapping: Partial<Record<string, string>> | null | undefined,
): StrategyChoice[] {
  const options: StrategyChoice[] = []
  for (const [key, label] of Object.entries(mapping ?? {})) {
    if (typeof label !== 'string' || label.trim() === '') continue
    if (!/^\s*-?\d+\s*$/.test(key)) continue
    options.push({ value: Number(key), label })
  }
  return options.sort((a, b) => a.value - b.value)
}

export const SIDE_OPTIONS: readonly StrategyChoice[] = [
  { value: 0, label: 'Same' },
  { value: 1, label: 'Opposite' },
]
const FALLBACK_MODES: readonly StrategyChoice[] = [
  { value: 0, label: 'Passive' },
  { value: 1, label: 'Active' },
]
const FALLBACK_HEDGE_FLAGS: readonly StrategyChoice[] = [
  { value: 0, label: 'Speculation' },
  { value: 1, label: 'Hedge' },
  { value: 2, label: 'Arbitrage' },
  { value: 3, label: 'All' },
]

// "passive" holds "active": a passive label is never also an active one.
function isPassiveLabel(label: string): boolean {
  const lower = label.toLowerCase()
  return lower.includes('passive') || lower.includes('被动')
}
function isActiveLabel(label: string): boolean {
  const lower = label.toLowerCase()
  return !isPassiveLabel(label) && (lower.includes('active') || lower.includes('主动'))
}

/** What the form knows of the modes and hedge flags of the loaded catalogue. */
export interface StrategyModeOptions {
  modes: StrategyChoice[]
  hedgeFlags: StrategyChoice[]
  passiveModes: ReadonlySet<number>
  activeModes: ReadonlySet<number>
  defaultPassiveMode: number
  defaultActiveMode: number
  defaultHedgeFlag: number
}

export function strategyModeOptions(
  mappings: EnumMappings | null | undefined,
): StrategyModeOptions {
  const mapped = optionsFromStrategyEnumMapping(mappings?.strategy_leg_contract_mode)
  const modes = mapped.length > 0 ? mapped : [...FALLBACK_MODES]
  const passiveModes = new Set(modes.filter((o) => isPassiveLabel(o.label)).map((o) => o.value))
  const activeModes = new Set(modes.filter((o) => isActiveLabel(o.label)).map((o) => o.value))
  const mappedHedge = optionsFromStrategyEnumMapping(mappings?.hedge_flag)
  const hedgeFlags = mappedHedge.length > 0 ? mappedHedge : [...FALLBACK_HEDGE_FLAGS]
  const speculation = hedgeFlags.find((o) => {
    const lower = o.label.toLowerCase()
    return lower.includes('speculation') || lower.includes('投机')
  })
  return {
    modes,
    hedgeFlags,
    passiveModes,
    activeModes,
    defaultPassiveMode: modes.find((o) => isPassiveLabel(o.label))?.value ?? 0,
    defaultActiveMode: modes.find((o) => isActiveLabel(o.label))?.value ?? 1,
    defaultHedgeFlag: speculation?.value ?? 0,
  }
}
