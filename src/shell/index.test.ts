// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { bootstrapApp } from '@/bootstrap/app'
import { showCurrentWindow } from '@/window/show-current-window'
import { currentWindowLabel, invoke, type ShellBridge } from './index'

function fakeBridge(label: string): ShellBridge & { invoke: ReturnType<typeof vi.fn> } {
  return {
    metadata: { currentWindow: { label } },
    invoke: vi.fn().mockResolvedValue({ result: null }),
    listen: vi.fn(),
  }
}

function flushPromises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

describe('the shell bridge', () => {
  afterEach(() => {
    delete window.__OZMIRA_SHELL__
    document.body.innerHTML = ''
  })

  it('shows its own window once the page has mounted', async () => {
    const bridge = fakeBridge('login')
    window.__OZMIRA_SHELL__ = bridge
    window.location.hash = '#/login'
    document.body.innerHTML = '<div id="app"></div>'
    const app = bootstrapApp('#app')
    await app.config.globalProperties.$router.isReady()
    await flushPromises()

    expect(bridge.invoke).toHaveBeenCalledWith('show_window_by_label', {
      req: { windowLabel: 'login' },
    })
    expect(document.querySelector('h1')).not.toBeNull()
    app.unmount()
  })

  it('does nothing outside the desktop program, and refuses commands there', async () => {
    expect(currentWindowLabel()).toBeUndefined()
    await expect(showCurrentWindow()).resolves.toBeUndefined()
    await expect(invoke('show_window_by_label', { req: { windowLabel: 'x' } })).rejects.toThrow(
      /no desktop shell/,
    )
  })

  it('passes a refusal of the back end on unchanged', async () => {
    const bridge = fakeBridge('main')
    const refusal = {
      errorCode: 'WN0003',
      errorMsg: 'WebView window operation failed: x',
      errorAction: 'RETRY',
    }
    bridge.invoke.mockRejectedValue(refusal)
    window.__OZMIRA_SHELL__ = bridge
    await expect(showCurrentWindow()).rejects.toBe(refusal)
  })
})
