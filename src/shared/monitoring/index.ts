// What the monitoring views offer and how they name it: the comparisons by their symbols, the
// joins by their logic words and the market-data fields by their label keys, over the lists and
// limits the back end's own records generate (so the page never offers what the back end refuses).
import {
  MONITOR_COMPARISONS,
  MONITOR_FIELDS,
  MONITOR_LIMITS,
  MONITOR_MATCH_MODES,
  type MonitorComparison,
  type MonitorField,
  type MonitorMatchMode,
} from '@/shared/events.generated'

export { MONITOR_COMPARISONS, MONITOR_FIELDS, MONITOR_LIMITS, MONITOR_MATCH_MODES }

export const MONITOR_COMPARISON_SYMBOLS: Readonly<Record<MonitorComparison, string>> = {
  gt: '>',
  gte: '≥',
  lt: '<',
  lte: '≤',
  eq: '=',
  ne: '≠',
}

/** The joins as the condition texts write them; they are logic words, not translated. */
export const MONITOR_MATCH_MODE_WORDS: Readonly<Record<MonitorMatchMode, string>> = {
  all: 'AND',
  any: 'OR',
}

type Translate = (key: string) => string

/** A market-data field's label in the interface language. */
export function monitorFieldLabel(field: MonitorField, t: Translate): string {
  return t(`monitoring.fields.${field}`)
}
