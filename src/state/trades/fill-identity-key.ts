import type { TradeFill } from '../../shared/events.generated'

// The members a fill's identity is made of.
export type TradeFillIdentity = Pick<TradeFill, 'connection_id' | 'trader_account' | 'fill_id'>

// White space as Unicode defines it, the back end's trimming rule: unlike String.prototype.trim
// it takes U+0085 and leaves the byte-order mark U+FEFF.
const UNICODE_WHITE_SPACE =
  '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]'
const LEADING = new RegExp(`^${UNICODE_WHITE_SPACE}+`)
const TRAILING = new RegExp(`${UNICODE_WHITE_SPACE}+$`)

function isUnicodeWhiteSpace(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000
  )
}

export function trimUnicodeWhiteSpace(text: string): string {
  // Most texts have nothing to trim: they skip both scans (a key is built per pushed fill).
  const last = text.length - 1
  if (
    last < 0 ||
    (!isUnicodeWhiteSpace(text.charCodeAt(0)) && !isUnicodeWhiteSpace(text.charCodeAt(last)))
  )
    return text
  return text.replace(LEADING, '').replace(TRAILING, '')
}

/**
 * `key` scoped by the scope's connection: with a non-empty connection the compact JSON array
 * [connection, account or "", key] (the back end's text), else `key` itself.
 */
export function scopedTradeKey(
  scope: Pick<TradeFill, 'connection_id' | 'trader_account'>,
  key: string,
): string {
  const connection = scope.connection_id ?? null
  if (connection === null || connection === '') return key
  return JSON.stringify([connection, scope.trader_account ?? '', key])
}

// The text that names one execution, exactly as the back end builds it, so that a re-delivered
// fill replaces the entry it corrects: the trimmed fill id as "fill_id:<id>", scoped by a non-empty
// connection as the compact JSON array [connection, account, "fill_id:<id>"]. Null for a fill
// without an id, or with a connection but a blank account: each such delivery is a fill of its own.
export function tradeFillIdentityKey(fill: TradeFillIdentity): string | null {
  const connection = fill.connection_id ?? null
  const account = fill.trader_account ?? null
  if (connection !== null && (account === null || trimUnicodeWhiteSpace(account) === ''))
    return null
  const id = fill.fill_id == null ? '' : trimUnicodeWhiteSpace(fill.fill_id)
  if (id === '') return null
  return scopedTradeKey(fill, `fill_id:${id}`)
}
