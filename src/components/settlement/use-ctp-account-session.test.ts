// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, reactive, type EffectScope } from 'vue'
import {
  installFakeShellBridge,
  removeFakeShellBridge,
  settle,
  type FakeShellBridge,
} from '@/shell/testing/fake-shell-bridge'
import type { ApiError, SettlementSession, TradingReadiness } from '@/shared/events.generated'
import { OUTCOME_UNKNOWN, STALE_SESSION, sessionOf } from './testing/settlement-fixtures'
import {
  SETTLEMENT_POLL_MS,
  settlementDisplayState,
  useCtpAccountSession,
  type CtpAccountSession,
  type CtpAccountSessionContext,
} from './use-ctp-account-session'

let bridge: FakeShellBridge
let scope: EffectScope | undefined

function reader(context: CtpAccountSessionContext): CtpAccountSession {
  scope = effectScope()
  return scope.run(() => useCtpAccountSession(() => context))!
}

/** The settlement calls not answered yet. */
function waiting() {
  return bridge.pending('settlement_session')
}

async function answer(value: SettlementSession | ApiError, index = 0): Promise<void> {
  const call = waiting()[index]
  if (call === undefined) throw new Error('no settlement call is waiting')
  if ('errorCode' in value) call.reject(value)
  else call.resolve(value)
  await settle()
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  bridge = installFakeShellBridge()
})

afterEach(() => {
  scope?.stop()
  scope = undefined
  removeFakeShellBridge()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the settlement display state', () => {
  it.each([
    ['failed', false, 'trading_ready', 'error'],
    ['connecting', false, 'trading_ready', 'loading'],
    ['configured', false, null, 'configured'],
    ['disconnected', true, null, 'configured'],
    ['connected', true, 'trading_ready', 'error'],
    ['connected', false, null, 'authenticated'],
    ['connected', false, 'action_required', 'action_required'],
    ['connected', false, 'trading_ready', 'trading_ready'],
    ['connected', false, 'unavailable', 'unavailable'],
  ] as const)('status %s, failed %s, readiness %s → %s', (status, failed, readiness, shown) => {
    const snapshot =
      readiness === null ? null : sessionOf({ readiness: readiness as TradingReadiness })
    expect(settlementDisplayState(status, failed, snapshot)).toBe(shown)
  })
})

describe('useCtpAccountSession', () => {
  it('reads at once, then one second after each answer, with no decision', async () => {
    const session = reader({
      connectionId: 'ctp1',
      connectionStatus: 'connected',
      sessionGeneration: 1,
    })
    expect(waiting()).toHaveLength(1)
    expect(waiting()[0]!.args).toEqual({ connectionId: 'ctp1', decision: null })
    await answer(sessionOf())
    expect(session.displayState.value).toBe('action_required')
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS - 1)
    expect(waiting()).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(waiting()).toHaveLength(1)
    // A failed read shows the error, clears the snapshot, and the poll goes on.
    await answer(STALE_SESSION)
    expect(session.snapshot.value).toBeNull()
    expect(session.displayState.value).toBe('error')
    expect(session.error.value?.errorKey).toBe('AS0001.staleSession')
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    await answer(sessionOf({ readiness: 'trading_ready' }))
    expect(session.displayState.value).toBe('trading_ready')
    expect(session.failed.value).toBe(false)
  })

  it('stops polling when the connection is no longer connected and when the reader goes', async () => {
    const context = reactive<CtpAccountSessionContext>({
      connectionId: 'ctp1',
      connectionStatus: 'connected',
      sessionGeneration: 1,
    })
    scope = effectScope()
    const session = scope.run(() => useCtpAccountSession(() => context))!
    await answer(sessionOf())
    context.connectionStatus = 'connecting'
    await settle()
    expect(session.displayState.value).toBe('loading')
    expect(session.snapshot.value).toBeNull()
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS * 5)
    expect(bridge.sent('settlement_session')).toHaveLength(1)

    context.connectionStatus = 'connected'
    await settle()
    expect(waiting()).toHaveLength(1)
    await answer(sessionOf())
    scope.stop()
    scope = undefined
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS * 5)
    expect(bridge.sent('settlement_session')).toHaveLength(2)
  })

  it.each([
    ['connection', (c: CtpAccountSessionContext) => (c.connectionId = 'ctp2')],
    ['sign-in', (c: CtpAccountSessionContext) => (c.sessionGeneration += 1)],
  ])('a %s change starts a new run whose reads drop the older answers', async (_, change) => {
    const context = reactive<CtpAccountSessionContext>({
      connectionId: 'ctp1',
      connectionStatus: 'connected',
      sessionGeneration: 1,
    })
    scope = effectScope()
    const session = scope.run(() => useCtpAccountSession(() => context))!
    await answer(sessionOf({ statement_id: 'shown' }))
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    expect(waiting()).toHaveLength(1)
    change(context)
    await settle()
    // The new run cleared what the old one showed and asked at once.
    expect(session.snapshot.value).toBeNull()
    expect(waiting()).toHaveLength(2)
    // The old run's late answer is dropped, and schedules nothing.
    await answer(sessionOf({ statement_id: 'late' }), 0)
    expect(session.snapshot.value).toBeNull()
    await answer(sessionOf({ statement_id: 'current' }), 0)
    expect(session.snapshot.value?.statement_id).toBe('current')
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    expect(waiting()).toHaveLength(1)
  })

  it('sends the decision for the shown statement only, and polls again after its answer', async () => {
    const session = reader({
      connectionId: 'ctp1',
      connectionStatus: 'connected',
      sessionGeneration: 1,
    })
    await answer(sessionOf())
    const shown = session.snapshot.value!
    session.confirm(shown)
    expect(session.busy.value).toBe(true)
    expect(waiting()[0]!.args).toEqual({
      connectionId: 'ctp1',
      decision: { session_id: 's1', statement_id: 'st-1', accepted: true },
    })
    // Nothing else while it is in flight: no poll, no second decision.
    session.confirm(shown)
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS * 5)
    expect(bridge.sent('settlement_session')).toHaveLength(2)
    await answer(sessionOf({ revision: 2, readiness: 'trading_ready' }))
    expect(session.busy.value).toBe(false)
    expect(session.displayState.value).toBe('trading_ready')
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    expect(waiting()[0]!.args).toEqual({ connectionId: 'ctp1', decision: null })
  })

  it.each([
    ['a statement the last read replaced', sessionOf({ statement_id: 'st-0' }), sessionOf()],
    ['a session the last read replaced', sessionOf({ session_id: 's0' }), sessionOf()],
    [
      'a snapshot without a statement',
      sessionOf({ statement_id: null }),
      sessionOf({ statement_id: null }),
    ],
    [
      'a statement already acknowledged',
      sessionOf({ readiness: 'trading_ready' }),
      sessionOf({ readiness: 'trading_ready' }),
    ],
  ])('sends nothing for %s', async (_, shown, last) => {
    const session = reader({
      connectionId: 'ctp1',
      connectionStatus: 'connected',
      sessionGeneration: 1,
    })
    await answer(last)
    session.confirm(shown)
    expect(session.busy.value).toBe(false)
    expect(bridge.sent('settlement_session')).toHaveLength(1)
  })

  it('an acknowledgement whose outcome is unknown is not sent again; the next read tells', async () => {
    const session = reader({
      connectionId: 'ctp1',
      connectionStatus: 'connected',
      sessionGeneration: 1,
    })
    await answer(sessionOf())
    const shown = session.snapshot.value!
    session.confirm(shown)
    await answer(OUTCOME_UNKNOWN)
    expect(session.outcomeUnknown.value).toBe(true)
    expect(session.displayState.value).toBe('error')
    session.confirm(shown)
    expect(bridge.sent('settlement_session')).toHaveLength(2)
    vi.advanceTimersByTime(SETTLEMENT_POLL_MS)
    expect(waiting()[0]!.args).toEqual({ connectionId: 'ctp1', decision: null })
    await answer(sessionOf({ revision: 2, readiness: 'trading_ready' }))
    expect(session.outcomeUnknown.value).toBe(false)
    expect(session.displayState.value).toBe('trading_ready')
    expect(
      bridge
        .sent('settlement_session')
        .filter((call) => (call.args as { decision: unknown }).decision !== null),
    ).toHaveLength(1)
  })
})
