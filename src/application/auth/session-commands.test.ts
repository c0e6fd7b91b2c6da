// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ShellBridge, ShellChannel } from '@/shell'
import { loginCommand } from './session-commands'

// The bridge's channel as the shell injects it: records reach `onmessage` until it is closed.
class FakeChannel implements ShellChannel {
  static made: FakeChannel[] = []
  closed = false
  constructor(public onmessage: (payload: unknown) => void = () => {}) {
    FakeChannel.made.push(this)
  }
  close() {
    this.closed = true
  }
  deliver(payload: unknown) {
    if (!this.closed) this.onmessage(payload)
  }
}

function bridge(invoke: ShellBridge['invoke']): ShellBridge {
  return {
    metadata: { currentWindow: { label: 'login' } },
    invoke,
    listen: vi.fn(),
    Channel: FakeChannel,
  }
}

describe('the login command', () => {
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    FakeChannel.made = []
    vi.restoreAllMocks()
  })

  it('passes progress while it runs and none once it has answered', async () => {
    const seen: unknown[] = []
    let answer!: (value: unknown) => void
    const invoke = vi.fn(() => new Promise((resolve) => (answer = resolve)))
    window.__OZMIRA_SHELL__ = bridge(invoke as ShellBridge['invoke'])
    const request = { username: 'alice', password: 'pw', remember_credentials: false }
    const running = loginCommand(request, (progress) => seen.push(progress))
    const channel = FakeChannel.made[0]!
    expect(invoke).toHaveBeenCalledWith('login', { request, progress: channel })
    channel.deliver({ workers: [] })
    answer({ result: { username: 'alice', token: 't', trader_accs: [] } })
    expect(await running).toEqual({ username: 'alice', token: 't', trader_accs: [] })
    channel.onmessage({ workers: [{ late: true }] })
    expect(seen).toEqual([{ workers: [] }])
    expect(channel.closed).toBe(true)
  })

  it('sends no channel without a handler and shows no notice on a refusal', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const refusal = { errorCode: 'US0002', errorMsg: 'no', errorAction: null }
    const invoke = vi.fn().mockRejectedValue(refusal)
    window.__OZMIRA_SHELL__ = bridge(invoke)
    const request = { username: 'alice', password: '', remember_credentials: false }
    await expect(loginCommand(request)).rejects.toBe(refusal)
    expect(invoke).toHaveBeenCalledWith('login', { request })
    expect(FakeChannel.made).toHaveLength(0)
    expect(document.querySelector('.el-notification')).toBeNull()
  })
})
