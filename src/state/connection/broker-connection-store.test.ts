// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import { setLocale } from '@/i18n'
import type { ShellBridge, ShellEvent } from '@/shell'
import type { BrokerConnectionRecord, BrokerConnectionStatus } from '@/shared/events.generated'
import { useAuthStore } from '@/state/auth/auth-store'
import { installConnectionLossNotices } from '@/window/main/connection-loss-notices'
import { lostConnections, useBrokerConnectionStore } from './broker-connection-store'

function record(
  status: BrokerConnectionStatus,
  enabled = true,
  id = 'vkm1',
): BrokerConnectionRecord {
  return {
    connection_id: id,
    adapter_kind: 'vkm',
    display_name: id === 'vkm1' ? 'VKM Desk' : '',
    broker_username: 'trader',
    api_endpoint: null,
    environment: 'production',
    credentials_ready: true,
    enabled,
    status,
    rtt_ms: null,
    discovered_accounts: [],
    last_error: null,
  } as BrokerConnectionRecord
}

describe('lostConnections', () => {
  it.each<[string, BrokerConnectionRecord[], BrokerConnectionRecord[], string[]]>([
    ['connected, then failed', [record('connected')], [record('failed')], ['vkm1']],
    [
      'connected, then disconnected while enabled (reconnecting)',
      [record('connected')],
      [record('disconnected')],
      ['vkm1'],
    ],
    [
      'connected, then disconnected and disabled (the user disconnected)',
      [record('connected')],
      [record('disconnected', false)],
      [],
    ],
    [
      'connecting, then failed (a connect that failed)',
      [record('connecting')],
      [record('failed')],
      [],
    ],
    ['still connected', [record('connected')], [record('connected')], []],
    ['not known before', [], [record('failed')], []],
    [
      'one of two lost',
      [record('connected'), record('connected', true, 'cqg1')],
      [record('connected'), record('failed', false, 'cqg1')],
      ['cqg1'],
    ],
  ])('%s', (_what, before, after, lost) => {
    expect(lostConnections(before, after).map((r) => r.connection_id)).toEqual(lost)
  })
})

const CHANNEL_CHANGES = '(the page channel)'

// The page's bridge: the events it pushes go to the listeners; each list read answers the next
// queued list (or waits for one).
function fakeBridge(label: string) {
  const listeners = new Map<string, Set<(event: ShellEvent) => void>>()
  const lists: BrokerConnectionRecord[][] = []
  const reads: ((list: BrokerConnectionRecord[]) => void)[] = []
  const invoke = vi.fn((cmd: string) => {
    if (cmd !== 'list_broker_connections') return Promise.reject(`Command ${cmd} not found`)
    return new Promise((resolve) => {
      const answer = (list: BrokerConnectionRecord[]) => resolve({ result: list })
      const ready = lists.shift()
      if (ready !== undefined) answer(ready)
      else reads.push(answer)
    })
  })
  const listen = (name: string, handler: (event: ShellEvent) => void) => {
    const set = listeners.get(name) ?? new Set()
    set.add(handler)
    listeners.set(name, set)
    return () => set.delete(handler)
  }
  window.__OZMIRA_SHELL__ = {
    metadata: { currentWindow: { label } },
    invoke,
    listen,
    // The channel's changes as pushes on a topic of their own, CHANNEL_CHANGES.
    onConnection: (handler: (change: unknown) => void) =>
      listen(CHANNEL_CHANGES, ({ payload }) => handler(payload)),
  } as unknown as ShellBridge
  return {
    reads: () => invoke.mock.calls.filter(([cmd]) => cmd === 'list_broker_connections').length,
    accountReads: () => invoke.mock.calls.filter(([cmd]) => cmd === 'list_trading_accounts').length,
    answer(list: BrokerConnectionRecord[]) {
      const waiting = reads.shift()
      if (waiting !== undefined) waiting(list)
      else lists.push(list)
    },
    push(name: string, payload: unknown) {
      for (const handler of listeners.get(name) ?? []) handler({ event: name, payload })
    },
    listening: (name: string) => listeners.get(name)?.size ?? 0,
  }
}

type Bridge = ReturnType<typeof fakeBridge>
type Brokers = ReturnType<typeof useBrokerConnectionStore>

// The connection vkm1 announced in `status` (cqg1 stays connected) and the list read again.
function readAgain(bridge: Bridge, status: BrokerConnectionStatus): void {
  bridge.answer([record(status), record('connected', true, 'cqg1')])
  bridge.push('trade:ws:telemetry', { kind: 'trade-ws-status', event: { status } })
}

async function settle(): Promise<void> {
  for (let tick = 0; tick < 6; tick += 1) await nextTick()
  await new Promise((resolve) => setTimeout(resolve, 0))
}

function notices(): string[] {
  return [...document.querySelectorAll('.el-notification')].map(
    (n) =>
      `${n.querySelector('.el-notification__title')?.textContent}: ${n.querySelector('.el-notification__content')?.textContent}`,
  )
}

describe('following the connections', () => {
  let pinia: Pinia

  beforeEach(() => {
    pinia = createPinia()
    setActivePinia(pinia)
    useAuthStore().setAuth('token', { username: 'trader', traderAccs: [] })
  })

  afterEach(() => {
    ElNotification.closeAll()
    delete window.__OZMIRA_SHELL__
    setLocale('en')
    document.body.innerHTML = ''
  })

  it.each([
    [
      "a connection's websocket status",
      'trade:ws:telemetry',
      { kind: 'trade-ws-status', event: { status: 'failed', reason_code: 'receive_error' } },
      0,
    ],
    // A change of the connections themselves also reads the accounts they serve.
    ['a lost worker or a retirement', 'adapter-management-changed', null, 1],
    // Announcements pushed while the page was away never came.
    ['a reconnection of the page channel', CHANNEL_CHANGES, 'reconnected', 1],
  ])('reads the list again on %s', async (_what, topic, payload, accountReads) => {
    const bridge = fakeBridge('main')
    const brokers = useBrokerConnectionStore()
    bridge.answer([record('connected')])
    const stop = brokers.follow()
    await settle()
    expect(brokers.byId('vkm1')?.status).toBe('connected')

    bridge.answer([record('failed')])
    bridge.push(topic, payload)
    await settle()
    expect(brokers.byId('vkm1')?.status).toBe('failed')
    expect(bridge.reads()).toBe(2)
    expect(bridge.accountReads()).toBe(accountReads)

    stop()
    expect(bridge.listening(topic)).toBe(0)
  })

  it('ignores the ping statistics, and reads once more after a burst of announcements', async () => {
    const bridge = fakeBridge('main')
    const brokers = useBrokerConnectionStore()
    const stop = brokers.follow()
    bridge.push('trade:ws:telemetry', { kind: 'trade-ws-ping-stats', stats: {} })
    for (let i = 0; i < 5; i += 1)
      bridge.push('trade:ws:telemetry', {
        kind: 'trade-ws-status',
        event: { status: 'reconnecting' },
      })
    // The first read (of the follow) is still out: the burst waits for it.
    expect(bridge.reads()).toBe(1)
    bridge.answer([record('connected')])
    await settle()
    expect(bridge.reads()).toBe(2)
    bridge.answer([record('disconnected')])
    await settle()
    expect(bridge.reads()).toBe(2)
    expect(brokers.byId('vkm1')?.status).toBe('disconnected')
    stop()
  })

  it.each([
    ['an announced change of the adapters', 'adapter-management-changed', null],
    ['a reconnection of the page channel', CHANNEL_CHANGES, 'reconnected'],
  ])(
    'reads the list and the accounts again in a window that follows nothing else on %s',
    async (_what, topic, payload) => {
      const bridge = fakeBridge('popup-1')
      const brokers = useBrokerConnectionStore()
      const stop = brokers.followAdapterChanges()
      await settle()
      expect(bridge.reads()).toBe(0)

      bridge.answer([record('connected')])
      bridge.push(topic, payload)
      await settle()
      expect(brokers.byId('vkm1')?.status).toBe('connected')
      expect([bridge.reads(), bridge.accountReads()]).toEqual([1, 1])

      // Nobody signed in: nothing is read.
      useAuthStore().clearAuth()
      bridge.push(topic, payload)
      await settle()
      expect([bridge.reads(), bridge.accountReads()]).toEqual([1, 1])
      stop()
      expect(bridge.listening(topic)).toBe(0)
    },
  )

  it('keeps listening while another follower remains, and reads once for them all', async () => {
    const bridge = fakeBridge('main')
    const brokers = useBrokerConnectionStore()
    const always = brokers.followAdapterChanges()
    const first = brokers.follow()
    bridge.answer([record('connected')])
    await settle()
    bridge.answer([record('failed')])
    bridge.push('adapter-management-changed', null)
    await settle()
    expect([bridge.reads(), bridge.accountReads()]).toEqual([2, 1])
    const second = brokers.follow()
    first()
    first()
    expect(bridge.listening('trade:ws:telemetry')).toBe(1)
    second()
    expect(bridge.listening('trade:ws:telemetry')).toBe(0)
    expect(bridge.listening('adapter-management-changed')).toBe(1)
    always()
    expect(bridge.listening('adapter-management-changed')).toBe(0)
  })

  it.each([
    [
      'en',
      'Broker connection lost: VKM Desk is no longer connected to its broker. Nothing can be sent through it until it is connected again.',
    ],
    [
      'zh',
      '经纪商连接已断开: VKM Desk 已与经纪商断开连接。重新连接之前，无法通过该连接发送任何内容。',
    ],
  ] as const)("Main's page says a connected connection was lost (%s)", async (locale, said) => {
    setLocale(locale)
    const bridge = fakeBridge('main')
    bridge.answer([record('connected'), record('connected', true, 'cqg1')])
    const stop = installConnectionLossNotices(pinia)
    await settle()
    expect(notices()).toEqual([])

    bridge.answer([record('failed'), record('connected', true, 'cqg1')])
    bridge.push('trade:ws:telemetry', { kind: 'trade-ws-status', event: { status: 'failed' } })
    await settle()
    expect(notices()).toEqual([said])
    stop?.()
  })

  it.each([
    ['the user connects it', (brokers: Brokers) => void brokers.connect('vkm1').catch(() => {})],
    [
      'the user disconnects it',
      (brokers: Brokers) => void brokers.disconnect('vkm1').catch(() => {}),
    ],
    [
      'it is connected again',
      (_brokers: Brokers, bridge: Bridge) => readAgain(bridge, 'connected'),
    ],
  ] as const)('keeps a lost connection marked lost until %s', async (_end, end) => {
    const bridge = fakeBridge('main')
    const brokers = useBrokerConnectionStore()
    bridge.answer([record('connected'), record('connected', true, 'cqg1')])
    const stop = brokers.follow()
    await settle()
    expect(brokers.isLost('vkm1')).toBe(false)

    // Lost, and still lost once its worker's end has left the record failed or disconnected.
    readAgain(bridge, 'failed')
    await settle()
    expect(brokers.isLost('vkm1')).toBe(true)
    expect(brokers.isLost('cqg1')).toBe(false)
    readAgain(bridge, 'disconnected')
    await settle()
    expect(brokers.isLost('vkm1')).toBe(true)

    end(brokers, bridge)
    await settle()
    expect(brokers.isLost('vkm1')).toBe(false)
    stop()
  })

  it('says nothing in another window, or for a disconnect the user asked for', async () => {
    const elsewhere = fakeBridge('popup-1')
    expect(installConnectionLossNotices(pinia)).toBeUndefined()
    expect(elsewhere.reads()).toBe(0)

    const bridge = fakeBridge('main')
    bridge.answer([record('connected')])
    const stop = installConnectionLossNotices(pinia)
    await settle()
    bridge.answer([record('disconnected', false)])
    bridge.push('adapter-management-changed', null)
    await settle()
    expect(notices()).toEqual([])
    stop?.()
  })
})
