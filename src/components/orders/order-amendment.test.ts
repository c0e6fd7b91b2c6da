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
})
