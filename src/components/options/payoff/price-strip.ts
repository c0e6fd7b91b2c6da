// The payoff panel's price strip: the chosen instrument's latest price record as texts.
import type { MarketDataPrice } from '@/shared/events.generated'

export const MISSING = '--'

const usable = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value)

export function formatStripPrice(value: number | null | undefined, decimals: number): string {
  return usable(value) ? value.toFixed(decimals) : MISSING
}

export interface PriceStrip {
  time: string
  last: string
  change: string
  changePercent: string
  arrow: '▲' | '▼' | '–'
  direction: 'up' | 'down' | 'flat'
  bid: string
  ask: string
  spread: string
  volume: string
}

function localTime(timestamp: string | null): string {
  if (timestamp === null) return MISSING
  const at = new Date(timestamp)
  if (Number.isNaN(at.getTime())) return MISSING
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`
}

/**
 * The strip of a price record: the change against the previous settlement (the open when there is
 * none), signed, in percent with two decimals ("--" against a reference of 0 or none), the bid and
 * ask with the spread between them and the volume in the local number format.
 */
export function priceStrip(
  tick: MarketDataPrice | undefined,
  decimals: number,
  locale?: string,
): PriceStrip {
  const last = tick?.last_price_available === false ? null : tick?.last_price
  const reference = usable(tick?.prev_settlement) ? tick?.prev_settlement : tick?.open
  const change = usable(last) && usable(reference) ? last - reference : null
  const direction = change === null || change === 0 ? 'flat' : change > 0 ? 'up' : 'down'
  const signed = (value: number) =>
    `${value > 0 ? '+' : value < 0 ? '-' : ''}${Math.abs(value).toFixed(decimals)}`
  const percent =
    change !== null && usable(reference) && reference !== 0 ? (change / reference) * 100 : null
  const bid = tick?.bid_price
  const ask = tick?.offer_price
  const volume = tick?.volume_available === false ? null : tick?.volume
  return {
    time: localTime(tick?.timestamp ?? null),
    last: formatStripPrice(last, decimals),
    change: change === null ? MISSING : signed(change),
    changePercent:
      percent === null || !Number.isFinite(percent)
        ? MISSING
        : `${percent >= 0 ? '+' : '-'}${Math.abs(percent).toFixed(2)}%`,
    arrow: direction === 'up' ? '▲' : direction === 'down' ? '▼' : '–',
    direction,
    bid: formatStripPrice(bid, decimals),
    ask: formatStripPrice(ask, decimals),
    spread: usable(bid) && usable(ask) ? (ask - bid).toFixed(decimals) : MISSING,
    volume: usable(volume) ? volume.toLocaleString(locale) : MISSING,
  }
}
