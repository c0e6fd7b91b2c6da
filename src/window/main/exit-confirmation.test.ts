// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setLocale } from '@/i18n'
import type { ShellBridge, ShellEvent } from '@/shell'
import {
  CLOSE_REQUESTED_TOPIC,
  installExitConfirmation,
  type ExitConfirmationTexts,
} from './exit-confirmation'

type Handler = (event: ShellEvent) => void

// A bridge whose pushes the test delivers itself.
function fakeBridge(label: string) {
  const handlers = new Map<string, Handler[]>()
  const bridge: ShellBridge & { invoke: ReturnType<typeof vi.fn> } = {
    metadata: { currentWindow: { label } },
    invoke: vi.fn().mockResolvedValue({ result: true }),
    listen: vi.fn((event: string, handler: Handler) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler])
      return () =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        )
    }) as ShellBridge['listen'],
  }
  const push = (payload: unknown, event = CLOSE_REQUESTED_TOPIC) => {
    for (const handler of handlers.get(event) ?? []) handler({ event, payload })
  }
  return { bridge, push, handlers }
}

// A dialog the test answers by hand.
function heldDialog() {
  const answers: ((exit: boolean) => void)[] = []
  const asked: ExitConfirmationTexts[] = []
  const dialog = vi.fn(
    (texts: ExitConfirmationTexts) =>
      new Promise<boolean>((resolve) => {
        asked.push(texts)
        answers.push(resolve)
      }),
  )
  return { dialog, asked, answer: (exit: boolean) => answers.shift()?.(exit) }
}

function flushPromises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

const REQUEST = { kind: 'main-window-close-requested' }

describe('the exit confirmation', () => {
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    setLocale('en')
  })

  it.each(['login', 'popup-1', 'Main'])('is not installed in the window %s', (label) => {
    const { bridge } = fakeBridge(label)
    window.__OZMIRA_SHELL__ = bridge
    expect(installExitConfirmation(heldDialog().dialog)).toBeUndefined()
    expect(bridge.listen).not.toHaveBeenCalled()
  })

  it('asks once at a time, and only Exit confirms', async () => {
    const { bridge, push } = fakeBridge('main')
    window.__OZMIRA_SHELL__ = bridge
    const held = heldDialog()
    expect(installExitConfirmation(held.dialog)).toBeTypeOf('function')

    push(REQUEST)
    push(REQUEST)
    push({ kind: 'monitor-updated' })
    expect(held.dialog).toHaveBeenCalledTimes(1)

    held.answer(false)
    await flushPromises()
    expect(bridge.invoke).not.toHaveBeenCalled()

    // Cancelled: the next close request asks again.
    push(REQUEST)
    expect(held.dialog).toHaveBeenCalledTimes(2)
    held.answer(true)
    await flushPromises()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    expect(bridge.invoke).toHaveBeenCalledWith('confirm_main_window_close', {})
  })

  it('asks again after a refused confirmation', async () => {
    const { bridge, push } = fakeBridge('main')
    bridge.invoke.mockResolvedValue({ result: false })
    window.__OZMIRA_SHELL__ = bridge
    const held = heldDialog()
    installExitConfirmation(held.dialog)
    push(REQUEST)
    held.answer(true)
    await flushPromises()
    push(REQUEST)
    expect(held.dialog).toHaveBeenCalledTimes(2)
  })

  it.each([
    [
      'en',
      {
        title: 'Confirm Exit',
        message: 'Exit Halvo? All open windows will close.',
        confirm: 'Exit',
        cancel: 'Cancel',
      },
    ],
    [
      'zh-CN',
      {
        title: '确认退出',
        message: '退出 Halvo？所有打开的窗口都将关闭。',
        confirm: '退出',
        cancel: '取消',
      },
    ],
  ])('asks in the window language (%s)', (locale, texts) => {
    setLocale(locale)
    const { bridge, push } = fakeBridge('main')
    window.__OZMIRA_SHELL__ = bridge
    const held = heldDialog()
    installExitConfirmation(held.dialog)
    push(REQUEST)
    expect(held.asked).toEqual([texts])
  })

  it('stops asking once removed', () => {
    const { bridge, push } = fakeBridge('main')
    window.__OZMIRA_SHELL__ = bridge
    const held = heldDialog()
    installExitConfirmation(held.dialog)?.()
    push(REQUEST)
    expect(held.dialog).not.toHaveBeenCalled()
  })
})
