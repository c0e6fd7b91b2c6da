// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { ElNotification } from 'element-plus'
import { setLocale } from '@/i18n'
import type { ShellBridge } from '@/shell'
import type { ApiError } from '@/shared/events.generated'
import { API_RESPONSE_ERROR_PREFIX, handleApiResponse, invokeCommand } from './index'

function notices(): { title: string | null | undefined; content: string | null | undefined }[] {
  return [...document.querySelectorAll<HTMLElement>('.el-notification')].map((n) => ({
    title: n.querySelector('.el-notification__title')?.textContent,
    content: n.querySelector('.el-notification__content')?.textContent,
  }))
}

// Notices are raised one after another, each once the one before it has rendered.
async function settle(): Promise<void> {
  for (let tick = 0; tick < 5; tick += 1) await nextTick()
}

const refusal: ApiError = {
  errorCode: 'FL0001',
  errorMsg: 'File save failed',
  errorAction: 'RETRY',
  errorKey: 'FL0001',
  errorFields: [],
}

describe('handleApiResponse', () => {
  let logged: ReturnType<typeof vi.spyOn>

  beforeEach(() => {
    logged = vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => {
    ElNotification.closeAll()
    logged.mockRestore()
    setLocale('en')
    document.body.innerHTML = ''
  })

  it.each([
    ['nothing', null],
    ['a text', 'success'],
    ['a record', { revision: 3, instances: [] }],
    ['an empty list', []],
  ])('gives the result of a reply: %s', async (_what, result) => {
    await expect(handleApiResponse(Promise.resolve({ result }))).resolves.toEqual(result)
    expect(logged).not.toHaveBeenCalled()
    expect(notices()).toEqual([])
  })

  it.each([
    [
      'en',
      {
        title: 'File save failed',
        content: 'The file could not be saved. No file was saved. (Retry)',
      },
    ],
    ['zh', { title: '文件保存失败', content: '文件未能保存，没有写入任何文件。（请重试）' }],
  ] as const)(
    'logs, shows in the language in force (%s) and rethrows a refused record',
    async (locale, shown) => {
      setLocale(locale)
      const failure = handleApiResponse(Promise.reject(refusal))
      await expect(failure).rejects.toBe(refusal)
      await settle()
      expect(logged).toHaveBeenCalledWith(API_RESPONSE_ERROR_PREFIX + JSON.stringify(refusal))
      expect(notices()).toEqual([shown])
    },
  )

  it.each([
    [
      "the frame's plain text",
      'en',
      'Command get_metadata_snapshot not found',
      { title: 'Request failed', content: 'Command get_metadata_snapshot not found' },
    ],
    [
      "the frame's plain text in Chinese",
      'zh',
      'Command get_metadata_snapshot not found',
      { title: '请求失败', content: 'Command get_metadata_snapshot not found' },
    ],
    [
      'a failure of the page itself',
      'en',
      new Error('no desktop shell to run the command Login'),
      { title: 'Request failed', content: 'no desktop shell to run the command Login' },
    ],
    ['an empty text', 'en', '', { title: 'Error UNKNOWN', content: '' }],
    ['nothing at all', 'en', undefined, { title: 'Error UNKNOWN', content: '' }],
  ] as const)(
    'shows a refusal that is no record as what it says: %s',
    async (_what, locale, sent, shown) => {
      setLocale(locale)
      await expect(handleApiResponse(Promise.reject(sent))).rejects.toBe(sent)
      await settle()
      expect(logged).toHaveBeenCalledTimes(1)
      expect(notices()).toEqual([shown])
    },
  )

  it('leaves the notice to a silent caller, and still logs and rethrows', async () => {
    const text = 'invalid args `req` for command `x`: missing field `label`'
    await expect(handleApiResponse(Promise.reject(text), { silent: true })).rejects.toBe(text)
    await expect(handleApiResponse(Promise.reject(refusal), { silent: true })).rejects.toBe(refusal)
    await settle()
    expect(logged).toHaveBeenCalledTimes(2)
    expect(notices()).toEqual([])
  })
})

describe('invokeCommand', () => {
  let bridge: ShellBridge & { invoke: ReturnType<typeof vi.fn> }

  beforeEach(() => {
    bridge = {
      metadata: { currentWindow: { label: 'main' } },
      invoke: vi.fn().mockResolvedValue({ result: 'success' }),
      listen: vi.fn(),
    }
    window.__OZMIRA_SHELL__ = bridge
  })

  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    ElNotification.closeAll()
  })

  it('sends the command with its arguments and gives its result', async () => {
    await expect(
      invokeCommand('reconcile_order_amendment', {
        connectionId: 'c1',
        account: 'ACC',
        clientOrderId: 'A-1',
      }),
    ).resolves.toBe('success')
    expect(bridge.invoke).toHaveBeenCalledWith('reconcile_order_amendment', {
      connectionId: 'c1',
      account: 'ACC',
      clientOrderId: 'A-1',
    })
  })

  it('sends an empty object for a command without arguments, and a raw body with its headers', async () => {
    await invokeCommand('get_runtime_config')
    expect(bridge.invoke).toHaveBeenLastCalledWith('get_runtime_config', {})
    const bytes = new Uint8Array([1, 2, 3])
    await invokeCommand('save_file', bytes, { headers: { 'x-file-format': 'raw' } })
    expect(bridge.invoke).toHaveBeenLastCalledWith('save_file', bytes, {
      headers: { 'x-file-format': 'raw' },
    })
  })

  it('rethrows a refusal without showing it when silent', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.invoke.mockRejectedValue('Command order_snapshot not found')
    await expect(invokeCommand('order_snapshot', {}, { silent: true })).rejects.toBe(
      'Command order_snapshot not found',
    )
    await settle()
    expect(notices()).toEqual([])
  })

  it("is checked against the back end's table of commands", () => {
    // Nothing here runs: each line must fail the type check (npm run build checks this file).
    const unchecked = (): void => {
      // @ts-expect-error: no such command
      void invokeCommand('Login', {})
      // @ts-expect-error: the order commands read "orderRequest", not "request"
      void invokeCommand('outright_order_ops', { request: {} })
      // @ts-expect-error: a required argument is missing
      void invokeCommand('reconcile_order_amendment', { connectionId: 'c', account: 'a' })
      // @ts-expect-error: a command without arguments takes none
      void invokeCommand('get_runtime_config', { extra: 1 })
      // @ts-expect-error: the arguments of a command with a required one cannot be left out
      void invokeCommand('strategy_order_ops')
      // An optional argument may be left out.
      void invokeCommand('outright_order_ops', { orderRequest: {} })
    }
    expect(typeof unchecked).toBe('function')
  })
})
