// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { i18n, setLocale } from '@/i18n'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import type { ApiError, SettlementSession } from '@/shared/events.generated'
import { instance, record, snapshot } from '@/state/config/fixtures/adapter-snapshots'
import { useWindowShellStore } from '@/window/shell/use-window-shell'
import { mountCard } from '@/components/settings/adapter-management/testing/mount-card'
import CtpStatementReader from './CtpStatementReader.vue'
import { clearRequestedSettlement, useRequestedSettlement } from './settlement-navigation'
import { SETTLEMENT_POLL_MS } from './use-ctp-account-session'
import { OUTCOME_UNKNOWN, STALE_SESSION, sessionOf } from './testing/settlement-fixtures'

// A plain read whose deadline passed: no decision, so no outcome to check.
const READ_PAST_DEADLINE: ApiError = { ...OUTCOME_UNKNOWN, errorFields: [] }

let bridge: FakeShellBridge
let wrapper: VueWrapper | undefined

async function mountReader(
  answer: SettlementSession | ApiError,
  props: Partial<{ accountId: string; connectionStatus: string }> = {},
): Promise<VueWrapper> {
  bridge.answer('settlement_session', () => {
    if ('errorCode' in answer) throw answer
    return answer
  })
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(CtpStatementReader, {
    props: {
      connectionId: 'ctp1',
      accountId: props.accountId ?? 'investor',
      connectionStatus: props.connectionStatus ?? 'connected',
      sessionGeneration: 1,
    },
    global: { plugins: [pinia, i18n] },
    attachTo: document.body,
  })
  await settle()
  return wrapper
}

function text(w: VueWrapper, test: string): string | undefined {
  const found = w.find(`[data-test="${test}"]`)
  return found.exists() ? found.text() : undefined
}

function acknowledgeEnabled(w: VueWrapper): boolean | undefined {
  const button = w.find('[data-test="settlement-acknowledge"]')
  return button.exists() ? !(button.element as HTMLButtonElement).disabled : undefined
}

async function tick(w: VueWrapper): Promise<void> {
  await w.get('[data-test="settlement-reviewed"] input').setValue(true)
}

beforeEach(() => {
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  bridge = installFakeShellBridge()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  clearRequestedSettlement()
  removeFakeShellBridge()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the statement reader', () => {
  it.each([
    [
      'a statement to acknowledge',
      sessionOf(),
      {},
      'Trading: settlement acknowledgement required',
      { statement: true, warning: false, acknowledge: false },
    ],
    [
      'an acknowledged statement',
      sessionOf({ readiness: 'trading_ready' }),
      {},
      'Account and settlement ready',
      { statement: true, warning: false, acknowledge: undefined },
    ],
    [
      'a session without the service',
      sessionOf({ readiness: 'unavailable', statement: null }),
      {},
      'Trading: settlement service unavailable',
      { statement: false, warning: true, acknowledge: undefined },
    ],
    [
      'a stale session',
      STALE_SESSION,
      {},
      'Trading: authoritative session unavailable',
      { statement: false, warning: true, acknowledge: undefined },
    ],
    [
      'a read past its deadline',
      READ_PAST_DEADLINE,
      {},
      'Trading: authoritative session unavailable',
      { statement: false, warning: true, acknowledge: undefined },
    ],
    [
      'a session of other accounts',
      sessionOf({ accounts: ['other'] }),
      {},
      'Trading: authoritative session unavailable',
      { statement: false, warning: true, acknowledge: undefined },
    ],
    [
      'a connection still connecting',
      sessionOf(),
      { connectionStatus: 'connecting' },
      'Trading: loading account session',
      { statement: false, warning: false, acknowledge: undefined },
    ],
  ] as const)('%s', async (_, answer, props, readiness, shows) => {
    const w = await mountReader(answer, props)
    expect(text(w, 'settlement-readiness')).toBe(readiness)
    expect(w.find('[data-test="settlement-statement"]').exists()).toBe(shows.statement)
    expect(w.find('[data-test="settlement-no-statement"]').exists()).toBe(!shows.statement)
    expect(w.find('[data-test="settlement-warning"]').exists()).toBe(shows.warning)
    expect(acknowledgeEnabled(w)).toBe(shows.acknowledge)
  })

  it('shows the statement as the broker wrote it, with its days, and refusals localized', async () => {
    const statement = '  Account   Balance\n  investor  1,000.00\t\n'
    let w = await mountReader(sessionOf({ statement, statement_day: 'T-1', trading_day: '' }))
    expect(w.get('[data-test="settlement-statement"]').element.textContent).toBe(statement)
    expect(text(w, 'settlement-statement-day')).toBe('T-1')
    expect(text(w, 'settlement-trading-day')).toBe('—')
    w.unmount()
    w = await mountReader(sessionOf())
    expect(text(w, 'settlement-statement-day')).toBe('2026-12-28')
    expect(text(w, 'settlement-trading-day')).toBe('2026-12-29')
    w.unmount()
    w = await mountReader(STALE_SESSION)
    expect(text(w, 'settlement-error')).toBe(
      'This settlement session has expired. Reconnect the selected connection.',
    )
    setLocale('zh')
    await settle()
    expect(text(w, 'settlement-error')).toBe('此结算会话已过期，请重新连接所选连接。')
    expect(text(w, 'settlement-readiness')).toBe('交易：权威会话不可用')
  })

  it('acknowledges the ticked statement once; "Do not acknowledge" only takes the tick back', async () => {
    const w = await mountReader(sessionOf())
    await tick(w)
    expect(acknowledgeEnabled(w)).toBe(true)
    await w.get('[data-test="settlement-decline"]').trigger('click')
    expect(acknowledgeEnabled(w)).toBe(false)
    expect(bridge.sent('settlement_session')).toHaveLength(1)

    await tick(w)
    await w.get('[data-test="settlement-acknowledge"]').trigger('click')
    await w.get('[data-test="settlement-acknowledge"]').trigger('click')
    const decisions = bridge
      .sent('settlement_session')
      .map((call) => (call.args as { decision: unknown }).decision)
      .filter((decision) => decision !== null)
    expect(decisions).toEqual([{ session_id: 's1', statement_id: 'st-1', accepted: true }])
  })

  it('a read that brings another statement takes the tick back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let current = sessionOf()
    const w = await mountReader(current)
    bridge.answer('settlement_session', () => current)
    await tick(w)
    expect(acknowledgeEnabled(w)).toBe(true)
    // The same statement again keeps it; another one does not.
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    await settle()
    expect(acknowledgeEnabled(w)).toBe(true)
    current = sessionOf({ revision: 2, statement_id: 'st-2' })
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    await settle()
    expect(w.get('[data-test="settlement-reviewed"] input').element).toHaveProperty(
      'checked',
      false,
    )
    expect(acknowledgeEnabled(w)).toBe(false)
  })

  it('an acknowledgement whose answer did not come in time says its outcome is being checked', async () => {
    const w = await mountReader(sessionOf())
    bridge.answer('settlement_session', (args) => {
      if ((args as { decision: unknown }).decision !== null) throw OUTCOME_UNKNOWN
      return sessionOf()
    })
    await tick(w)
    await w.get('[data-test="settlement-acknowledge"]').trigger('click')
    await settle()
    expect(w.find('[data-test="settlement-outcome-checking"]').exists()).toBe(true)
    expect(text(w, 'settlement-error')).toBe(
      'Authoritative account and settlement state was lost. Reconnect before retrying.',
    )
    expect(acknowledgeEnabled(w)).toBeUndefined()
  })
})

describe('the adapter card’s settlement line', () => {
  it('reads the selected CTP connection’s readiness and opens its first account’s statement', async () => {
    const card = mountCard({
      snapshot: snapshot(1, [instance('ctp1', 'ctp')]),
      connections: [
        record('ctp1', 'ctp', {
          status: 'connected',
          enabled: true,
          discovered_accounts: ['investor'],
        }),
      ],
    })
    card.bridge.answer('settlement_session', () =>
      sessionOf({ readiness: 'trading_ready', accounts: ['investor', 'second'] }),
    )
    await settle(30)
    const cell = card.wrapper
      .findAll('[data-test="cell-connection-id"]')
      .find((c) => c.text() === 'ctp1')!
    cell.element.closest('td')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle(30)
    const line = card.wrapper.get('[data-test="ctp-settlement-status"]')
    expect(line.get('[data-test="settlement-readiness"]').text()).toBe(
      'Account and settlement ready',
    )
    expect(card.bridge.sent('settlement_session')[0]!.args).toEqual({
      connectionId: 'ctp1',
      decision: null,
    })
    await line.get('[data-test="review-settlement"]').trigger('click')
    expect(useRequestedSettlement().value).toEqual({ connectionId: 'ctp1', accountId: 'investor' })
    expect(useWindowShellStore(card.pinia).snapshot.activeMenu).toBe('settlement-statements')
    card.wrapper.unmount()
  })
})
