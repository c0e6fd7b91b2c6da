// The checks a price formula passes before the form sends it: only lower-case leg variables
// (p1, lp2) and arithmetic, no variable beyond the legs there are, and a difference of two legs
// only between legs on opposite sides, or the spread would trade both legs the same way.

export type PriceFormulaError =
  | { kind: 'format' }
  | { kind: 'legReference'; leg: number; count: number }
  | { kind: 'sideMismatch' }

const ALLOWED_CHARACTERS = /^[0-9pPlL+\-*/().\s]*$/
const UPPER_CASE_VARIABLE = /(?<![A-Za-z0-9_])(?:P|LP|L)\d/
const ENDS_WITH_OPERATOR = /[+\-*/]\s*$/
const NUMBER_BEFORE_VARIABLE = /(?:^|[+\-*/(])\s*(?:\d+(?:\.\d*)?|\.\d+)\s*l?p\d/i
const VARIABLE = /(?<![A-Za-z0-9_.])l?p(\d+)(?![A-Za-z_])/g
const LEG_FACTOR = /^(?:(?:\d+(?:\.\d+)?|\.\d+)\*)?l?p(\d+)(?:\*(?:\d+(?:\.\d+)?|\.\d+))?$/

function isFormatValid(formula: string): boolean {
  if (!ALLOWED_CHARACTERS.test(formula)) return false
  if (UPPER_CASE_VARIABLE.test(formula)) return false
  if (ENDS_WITH_OPERATOR.test(formula)) return false
  if (NUMBER_BEFORE_VARIABLE.test(formula)) return false
  return !/[A-Za-z]/.test(formula.replace(VARIABLE, ' '))
}

/** The leg a term such as "2*p1" or "lp3*0.5" stands for, or null for any other term. */
function legOfFactor(term: string): number | null {
  const match = LEG_FACTOR.exec(term)
  return match === null ? null : Number(match[1])
}

function hasValidSide(side: unknown): side is 0 | 1 {
  return side === 0 || side === 1
}

/**
 * The formula's first fault against legs with these sides (by position; a side that is not 0 or
 * 1 is no valid side), or null. The formula is the one normalised for sending; an empty formula is
 * the required check's business.
 */
export function checkPriceFormula(
  formula: string,
  sides: readonly unknown[],
): PriceFormulaError | null {
  if (formula.trim() === '') return null
  if (!isFormatValid(formula)) return { kind: 'format' }
  let highest = 0
  for (const match of formula.matchAll(VARIABLE)) highest = Math.max(highest, Number(match[1]))
  if (highest > sides.length) return { kind: 'legReference', leg: highest, count: sides.length }
  const compact = formula.replace(/\s+/g, '')
  for (let index = 0; index < compact.length; index += 1) {
    if (compact[index] !== '-') continue
    const start = Math.max(compact.lastIndexOf('+', index - 1), compact.lastIndexOf('-', index - 1))
    const rest = compact.slice(index + 1)
    const end = rest.search(/[+-]/)
    const left = legOfFactor(compact.slice(start + 1, index))
    const right = legOfFactor(end < 0 ? rest : rest.slice(0, end))
    if (left === null || right === null) continue
    const leftSide = sides[left - 1]
    const rightSide = sides[right - 1]
    if (!hasValidSide(leftSide) || !hasValidSide(rightSide) || leftSide === rightSide)
      return { kind: 'sideMismatch' }
  }
  return null
}
