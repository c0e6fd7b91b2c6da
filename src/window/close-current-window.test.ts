// @vitest-environment jsdom
// A page's own window closed through the shell, since a page cannot close a window the program
// built with the browser's window.close().
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShellBridge, removeFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import { closeCurrentWindow } from './close-current-window'

afterEach(() => {
  removeFakeShellBridge()
  vi.restoreAllMocks()
})

describe('closeCurrentWindow', () => {
  it("asks the shell to close the page's own window", async () => {
    const bridge = installFakeShellBridge()
    bridge.answerRaw('plugin:window|close', () => null)
    const closed = vi.spyOn(window, 'close').mockImplementation(() => undefined)
    await closeCurrentWindow()
    expect(bridge.sent('plugin:window|close')).toHaveLength(1)
    expect(closed).not.toHaveBeenCalled()
  })

  it("closes the browser's window outside the desktop program", async () => {
    const closed = vi.spyOn(window, 'close').mockImplementation(() => undefined)
    await closeCurrentWindow()
    expect(closed).toHaveBeenCalledOnce()
  })
})
