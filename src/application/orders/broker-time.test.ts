import { afterEach, describe, expect, it, vi } from 'vitest'
import { formatBrokerTime } from './broker-time'

describe("a broker's time as the grids show it", () => {
  afterEach(() => {
    vi.unstubAllEnvs()
  })

  // Every broker's time in the one local form, as the back end reads it: a text without an
  // offset is UTC.
  it.each([
    [
      'VKM, raw UTC with microseconds',
      '2026-12-29T02:15:03.123456',
      'Asia/Shanghai',
      '2026-12-29 10:15:03.123',
    ],
    ['CTP, +08:00', '2026-12-30T09:30:01.5+08:00', 'Asia/Shanghai', '2026-12-30 09:30:01.500'],
    ['CQG, Z', '2026-12-29T02:15:03Z', 'Asia/Shanghai', '2026-12-29 10:15:03.000'],
    [
      'CTP in New York',
      '2026-12-30T09:30:01.57+08:00',
      'America/New_York',
      '2026-12-29 20:30:01.570',
    ],
    [
      'VKM in New York, a day back',
      '2026-12-29T02:15:03',
      'America/New_York',
      '2026-12-28 21:15:03.000',
    ],
    [
      'a space for the T, a negative offset',
      '2026-12-29 02:15:03-05:00',
      'UTC',
      '2026-12-29 07:15:03.000',
    ],
    ['a time of day alone, as written', '09:00:00', 'Asia/Shanghai', '09:00:00'],
    [
      'a day that is none, as written',
      '2026-02-30T10:00:00Z',
      'Asia/Shanghai',
      '2026-02-30T10:00:00Z',
    ],
    [
      'an offset out of range, as written',
      '2026-12-29T02:15:03+24:00',
      'UTC',
      '2026-12-29T02:15:03+24:00',
    ],
  ] as const)('%s', (_what, text, zone, shown) => {
    vi.stubEnv('TZ', zone)
    expect(formatBrokerTime(text)).toBe(shown)
  })
})
