import { afterEach, describe, expect, it } from 'vitest'
import { i18n, setLocale, type AppLocale } from '@/i18n'
import type { Amendment, AmendmentPhase, Order } from '@/shared/events.generated'
import { amendmentPhaseLabel, amendmentText } from './order-amendment'

const t = (key: string, values?: Record<string, unknown>) =>
  values ? i18n.global.t(key, values) : i18n.global.t(key)

afterEach(() => setLocale('en'))

const chain = (phase: AmendmentPhase, extra: Partial<Amendment> = {}): Amendment =>
  ({
    chain_id: 'chain-1',
    original_id: 'trader1|1',
    child_id: 'trader1|2',
    phase,
    original_cancelled: false,
    ...extra,
  }) as Amendment

const ctpOrder = (client: string, reference: string): Order =>
  ({
    connection_id: 'ctp1',
    trader_account: '100001',
    contract_id: 'SHFE\\ag\\202606',
    client_order_id: client,
    order_id: client,
    order_reference: reference,
  }) as Order

describe("an amendment chain's phase", () => {
  it.each([
    ['en', 'validating', {}, 'Validating amendment'],
    ['en', 'cancelling', {}, 'Cancelling original'],
    ['en', 'submitting', {}, 'Amendment submission pending'],
    ['en', 'completed', {}, 'Amendment accepted'],
    ['en', 'target_met', {}, 'Target met; no amendment'],
    ['en', 'original_filled', {}, 'Original filled; no amendment'],
    ['en', 'failed', {}, 'Amendment failed; review original'],
    ['en', 'failed', { original_cancelled: true }, 'Original cancelled; amendment failed'],
    ['en', 'withdrawn', {}, 'Amendment withdrawn; review cancellation'],
    ['en', 'unknown', {}, 'Amendment outcome unresolved'],
    ['zh', 'completed', {}, '改单已接受'],
    ['zh', 'failed', { original_cancelled: true }, '原订单已撤销；改单失败'],
    ['zh', 'unknown', {}, '改单结果未确定'],
  ] as const)('%s %s %o: %s', (locale, phase, extra, shown) => {
    setLocale(locale as AppLocale)
    expect(amendmentPhaseLabel(chain(phase, extra), t)).toBe(shown)
  })
})

describe("an amendment chain's two rows", () => {
  const original = ctpOrder('trader1|1', '12')
  const child = ctpOrder('trader1|2', '13')
  const both = (id: string) => [original, child].find((o) => o.client_order_id === id)
  const onlyOriginal = (id: string) => (id === original.client_order_id ? original : undefined)
  const none = () => undefined

  it.each([
    [
      'the original names its replacement',
      'en',
      original,
      'completed',
      both,
      'Amendment accepted · Replaced by 13',
    ],
    [
      'the replacement names the original',
      'en',
      child,
      'completed',
      both,
      'Amendment accepted · Replaces 12',
    ],
    ['in Chinese', 'zh', original, 'completed', both, '改单已接受 · 已被 13 替换'],
    ['in Chinese, the replacement', 'zh', child, 'completed', both, '改单已接受 · 替换 12'],
    [
      'a chain that ended without a replacement names none',
      'en',
      original,
      'original_filled',
      onlyOriginal,
      'Original filled; no amendment',
    ],
    [
      "a replacement whose original is not in the window: the chain's id of it",
      'en',
      child,
      'completed',
      none,
      'Amendment accepted · Replaces trader1|1',
    ],
  ] as const)('%s', (_what, locale, order, phase, find, shown) => {
    setLocale(locale as AppLocale)
    expect(amendmentText(order, chain(phase), t, find)).toBe(shown)
  })

  // After a new sign-in, a reconnection or a restart the broker reports the day's orders again,
  // each known by the broker's id of it ("ctp:[...]"), which the chain keeps beside its own ids.
  const reread = (native: string, reference: string): Order => ({
    ...ctpOrder(native, reference),
    original_order_id: native,
  })
  const kept = chain('completed', {
    native_ids: ['ctp:["ctp1","100001","20261230","SHFE","11"]'],
    child_native_id: 'ctp:["ctp1","100001","20261230","SHFE","12"]',
  })
  const originalAgain = reread('ctp:["ctp1","100001","20261230","SHFE","11"]', '3')
  const childAgain = reread('ctp:["ctp1","100001","20261230","SHFE","12"]', '4')
  const liveChild = { ...ctpOrder('trader1|2', '4'), original_order_id: childAgain.client_order_id }
  const findIn =
    (...orders: Order[]) =>
    (id: string) =>
      orders.find((o) => o.client_order_id === id)

  it.each([
    [
      'the original read again names its replacement read again',
      originalAgain,
      findIn(originalAgain, childAgain),
      'Amendment accepted · Replaced by 4',
    ],
    [
      'the replacement read again names the original read again',
      childAgain,
      findIn(originalAgain, childAgain),
      'Amendment accepted · Replaces 3',
    ],
    [
      'the original read again names its replacement of this session',
      originalAgain,
      findIn(originalAgain, liveChild),
      'Amendment accepted · Replaced by 4',
    ],
    [
      'the replacement of this session names the original read again',
      liveChild,
      findIn(originalAgain, liveChild),
      'Amendment accepted · Replaces 3',
    ],
    [
      'an order of another chain read again names neither',
      reread('ctp:["ctp1","100001","20261230","SHFE","13"]', '5'),
      findIn(originalAgain, childAgain),
      'Amendment accepted',
    ],
  ] as const)('%s', (_what, order, find, shown) => {
    expect(amendmentText(order, kept, t, find)).toBe(shown)
  })
})
