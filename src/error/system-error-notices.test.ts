// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import { setLocale } from '@/i18n'
import type { ShellBridge, ShellEvent } from '@/shell'
import type { ApiError, ErrorEvent } from '@/shared/events.generated'
import { API_ERROR_NOTIFICATION_MS } from './show-api-error'
import { installSystemErrorNotices, systemErrorNotifier } from './system-error-notices'

const logoutFailed: ApiError = {
  errorCode: 'LO0002',
  errorMsg: 'Logout failed',
  errorAction: null,
  errorKey: 'LO0002',
  errorFields: [],
}
const fillFailed: ApiError = {
  errorCode: 'TF0001',
  errorMsg: 'Failed to process trade fill event: bad price',
  errorAction: null,
  errorFields: [{ key: 'detail', value: 'bad price' }],
}

function event(payload: unknown): ShellEvent<ErrorEvent> {
  return { event: 'sys:error', payload: payload as ErrorEvent }
}

describe('systemErrorNotifier', () => {
  it.each([
    ['a system error', [{ kind: 'system-error', error: logoutFailed }], [0], ['LO0002']],
    [
      'two different errors at once',
      [
        { kind: 'system-error', error: logoutFailed },
        { kind: 'system-error', error: fillFailed },
      ],
      [0, 0],
      ['LO0002', 'TF0001'],
    ],
    [
      'the same error again while its notification is up',
      [
        { kind: 'system-error', error: fillFailed },
        { kind: 'system-error', error: fillFailed },
      ],
      [0, API_ERROR_NOTIFICATION_MS - 1],
      ['TF0001'],
    ],
    [
      'the same error again once its notification has gone',
      [
        { kind: 'system-error', error: fillFailed },
        { kind: 'system-error', error: fillFailed },
      ],
      [0, API_ERROR_NOTIFICATION_MS],
      ['TF0001', 'TF0001'],
    ],
    ['another kind', [{ kind: 'trade-ws-status', error: logoutFailed }], [0], []],
    ['no error record', [{ kind: 'system-error', error: { errorCode: 'X' } }], [0], []],
    ['no payload', [null], [0], []],
  ])('%s', (_what, payloads, times, shown) => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const show = vi.fn()
    let clock = 0
    const notify = systemErrorNotifier(show, () => clock)
    payloads.forEach((payload, index) => {
      clock = times[index]!
      notify(event(payload))
    })
    expect(show.mock.calls.map(([error]) => (error as ApiError).errorCode)).toEqual(shown)
    warned.mockRestore()
  })
})

describe('installSystemErrorNotices', () => {
  afterEach(() => {
    ElNotification.closeAll()
    delete window.__OZMIRA_SHELL__
    setLocale('en')
    document.body.innerHTML = ''
  })

  it.each([
    ['en', 'Logout could not complete. Halvo will close.'],
    ['zh', '退出登录未能完成，Halvo 即将关闭。'],
  ] as const)(
    'shows what the back end sends on sys:error as a notification in the page language (%s)',
    async (locale, text) => {
      const handlers = new Map<string, (event: ShellEvent) => void>()
      window.__OZMIRA_SHELL__ = {
        metadata: { currentWindow: { label: 'login' } },
        invoke: vi.fn(),
        listen: (name: string, handler: (event: ShellEvent) => void) => {
          handlers.set(name, handler)
          return () => handlers.delete(name)
        },
      } as unknown as ShellBridge
      setLocale(locale)
      const stop = installSystemErrorNotices()
      handlers.get('sys:error')?.(event({ kind: 'system-error', error: logoutFailed }))
      for (let tick = 0; tick < 3; tick += 1) await nextTick()

      const shown = [...document.querySelectorAll('.el-notification__content')].map(
        (n) => n.textContent,
      )
      expect(shown).toEqual([text])
      stop?.()
      expect(handlers.size).toBe(0)
    },
  )
})
