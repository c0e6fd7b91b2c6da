import { describe, expect, it } from 'vitest'
import type { WsEvent } from '@/shared/events.generated'

// The back end writes its 64-bit stamps and sequence numbers as plain JSON integers, so the page
// holds them as numbers, which is what the generated definitions must say: arithmetic on a
// `bigint` type would compile and then throw on the parsed value.
describe('64-bit integers in the generated definitions', () => {
  it('adds to a deadline and a sequence number read from a push', () => {
    const event = JSON.parse(
      '{"alert":{"alert":{"alertId":"al-1","createdAtMs":1766000000000,"deadlineMs":1766000005000},"seq":4294967296},"kind":"trade-order-alert-update"}',
    ) as WsEvent
    if (event.kind !== 'trade-order-alert-update') throw new Error(`unexpected ${event.kind}`)
    const retryAt: number = event.alert.alert.deadlineMs + 1
    expect(retryAt).toBe(1766000005001)
    expect(event.alert.alert.deadlineMs - event.alert.alert.createdAtMs).toBe(5000)
    expect(event.alert.seq + 1).toBe(4294967297)
  })
})
