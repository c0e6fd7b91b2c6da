// The brokers' time texts of orders and fills, read once for every grid that shows them.

// A broker's time text as the back end reads it: "YYYY-MM-DD", "T" (or "t" or a space),
// "HH:MM:SS", an optional fraction, then "Z" or an offset "+hh:mm" / "-hh:mm"; without one the
// time is UTC (VKM gives its raw UTC times so). Each part within its range.
const BROKER_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))?$/

/** The instant a broker's time text names, in epoch milliseconds; none for another text. */
export function brokerTimeMs(text: string | null | undefined): number | undefined {
  const parts = BROKER_TIME.exec(text?.trim() ?? '')
  if (parts === null) return undefined
  const [year, month, day, hour, minute, second] = parts.slice(1, 7).map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ]
  // The milliseconds: the fraction's first three digits.
  const millis = Number((parts[7] ?? '').slice(0, 3).padEnd(3, '0'))
  const offsetMinutes =
    parts[9] === undefined
      ? 0
      : (parts[9] === '-' ? -1 : 1) * (Number(parts[10]) * 60 + Number(parts[11]))
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate()
  if (month < 1 || month > 12 || day < 1 || day > days || hour > 23 || minute > 59 || second > 59)
    return undefined
  if (Number(parts[10] ?? 0) > 23 || Number(parts[11] ?? 0) > 59) return undefined
  return Date.UTC(year, month - 1, day, hour, minute, second, millis) - offsetMinutes * 60_000
}

const two = (n: number) => String(n).padStart(2, '0')

/**
 * A broker's time as the grids show every broker's: in the trader's local time,
 * "YYYY-MM-DD HH:MM:SS.mmm"; a text that names no instant as the broker wrote it.
 */
export function formatBrokerTime(text: string | null | undefined): string {
  const ms = brokerTimeMs(text)
  if (ms === undefined) return text ?? ''
  const at = new Date(ms)
  return (
    `${String(at.getFullYear()).padStart(4, '0')}-${two(at.getMonth() + 1)}-${two(at.getDate())} ` +
    `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.` +
    String(at.getMilliseconds()).padStart(3, '0')
  )
}
