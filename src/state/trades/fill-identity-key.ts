import type { TradeFill } from '../../shared/events.generated'

// The members a fill's identity is made of.
export type TradeFillIdentity = Pick<TradeFill, 'connection_id' | 'trader_account' | 'fill_id'>

// White space as Unicode defines it, the back end's trimming rule: unlike String.prototype.trim
// it takes U+0085 and leaves the byte-order mark U+FEFF.
const UNICODE_WHITE_SPACE =
  '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]'
const LEADING = new RegExp(`^${UNICODE_WHITE_SPACE}+`)
const TRAILING = new RegExp(`${UNICODE_WHITE_SPACE}+$`)

export function trimUnicodeWhiteSpace(text: string): string {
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
