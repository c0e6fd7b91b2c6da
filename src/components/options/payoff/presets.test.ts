import { describe, expect, it } from 'vitest'
import { createStrategyLegs, generateLegId } from './presets'

describe('createStrategyLegs', () => {
  it.each<[string, [string, string, number, number, number][]]>([
    ['long-call', [['C', 'BUY', 100, 5, 1]]],
    ['long-put', [['P', 'BUY', 100, 5, 1]]],
    ['short-call', [['C', 'SELL', 100, 5, 1]]],
    ['short-put', [['P', 'SELL', 100, 5, 1]]],
    [
      'bull-call-spread',
      [
        ['C', 'BUY', 100, 5, 1],
        ['C', 'SELL', 105, 2.5, 1],
      ],
    ],
    [
      'bear-put-spread',
      [
        ['P', 'BUY', 100, 5, 1],
        ['P', 'SELL', 95, 2.5, 1],
      ],
    ],
    [
      'straddle',
      [
        ['C', 'BUY', 100, 5, 1],
        ['P', 'BUY', 100, 5, 1],
      ],
    ],
    [
      'strangle',
      [
        ['C', 'BUY', 105, 3.5, 1],
        ['P', 'BUY', 95, 3.5, 1],
      ],
    ],
    [
      'iron-condor',
      [
        ['P', 'BUY', 90, 1.5, 1],
        ['P', 'SELL', 95, 3, 1],
        ['C', 'SELL', 105, 3, 1],
        ['C', 'BUY', 110, 1.5, 1],
      ],
    ],
    [
      'butterfly',
      [
        ['C', 'BUY', 95, 6, 1],
        ['C', 'SELL', 100, 5, 2],
        ['C', 'BUY', 105, 4, 1],
      ],
    ],
  ])('%s at 100', (key, expected) => {
    const built = createStrategyLegs(key, 100).map((l) => [
      l.type,
      l.side,
      l.strike,
      l.premium,
      l.quantity,
    ])
    expect(built).toHaveLength(expected.length)
    built.forEach((leg, i) => {
      const want = expected[i]!
      expect(leg.slice(0, 2)).toEqual(want.slice(0, 2))
      expect(leg[2]).toBeCloseTo(want[2], 9)
      expect(leg[3]).toBeCloseTo(want[3], 9)
      expect(leg[4]).toBe(want[4])
    })
  })

  it('uses the strikes as computed and the given premium', () => {
    const [put, call] = [
      createStrategyLegs('strangle', 123.4, 2)[1]!,
      createStrategyLegs('strangle', 123.4, 2)[0]!,
    ]
    expect(call.strike).toBe(123.4 + 123.4 * 0.05)
    expect(put.strike).toBe(123.4 - 123.4 * 0.05)
    expect(call.premium).toBeCloseTo(1.4, 12)
  })

  it('knows no other preset', () => {
    expect(createStrategyLegs('calendar-spread', 100)).toEqual([])
  })
})

describe('generateLegId', () => {
  it('is "leg_", the time in milliseconds, "_" and up to 7 base-36 characters', () => {
    const before = Date.now()
    const id = generateLegId()
    const match = /^leg_(\d+)_([0-9a-z]{0,7})$/.exec(id)
    expect(match).not.toBeNull()
    expect(Number(match![1])).toBeGreaterThanOrEqual(before)
    expect(generateLegId()).not.toBe(id)
  })
})
