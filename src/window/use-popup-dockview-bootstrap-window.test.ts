// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import * as bootstrap from '@/bootstrap/window'
import { usePopupDockviewBootstrapWindow } from './use-popup-dockview-bootstrap-window'
import type { WindowType } from './window-types'

const PANELS = {
  'market-depth': [{ id: 'market-depth', title: 'Depth', component: 'dompanel', params: null }],
}

function flush(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

beforeEach(() => {
  bootstrap.clearWindowBootstrapCache(false)
  window.sessionStorage.clear()
})

afterEach(() => {
  vi.restoreAllMocks()
  delete window.__WINDOW_BOOTSTRAP__
})

describe('usePopupDockviewBootstrapWindow', () => {
  it('is not ready until the read settles, then holds the panels of the context', async () => {
    window.__WINDOW_BOOTSTRAP__ = { label: 'popup-1', dockviewPanels: PANELS }
    const popup = usePopupDockviewBootstrapWindow(ref<WindowType>('popupDockview'), 'popup-1')
    expect(popup.ready.value).toBe(false)
    await flush()
    expect(popup.ready.value).toBe(true)
    expect(popup.panels.value).toEqual(PANELS)
  })

  it('reads the context once per window: a second consumer of the label gets nothing', async () => {
    window.__WINDOW_BOOTSTRAP__ = { label: 'popup-1', dockviewPanels: PANELS }
    usePopupDockviewBootstrapWindow(ref<WindowType>('popupDockview'), 'popup-1')
    await flush()
    const again = usePopupDockviewBootstrapWindow(ref<WindowType>('popupDockview'), 'popup-1')
    await flush()
    expect(again.ready.value).toBe(true)
    expect(again.panels.value).toEqual({})
  })

  it.each<WindowType>(['main', 'login', 'popupRoute', 'strategyContractEditor'])(
    'a %s window never reads them and is ready at once',
    (type) => {
      const read = vi.spyOn(bootstrap, 'awaitWindowBootstrap')
      const popup = usePopupDockviewBootstrapWindow(ref<WindowType>(type), 'w')
      expect(popup.ready.value).toBe(true)
      expect(popup.panels.value).toEqual({})
      expect(read).not.toHaveBeenCalled()
    },
  )

  it('drops a read in flight when the window type changes', async () => {
    let settle: (value: bootstrap.WindowBootstrapPayload | null) => void = () => {}
    vi.spyOn(bootstrap, 'awaitWindowBootstrap').mockReturnValue(
      new Promise((resolve) => {
        settle = resolve
      }),
    )
    const type = ref<WindowType>('popupDockview')
    const popup = usePopupDockviewBootstrapWindow(type, 'popup-1')
    type.value = 'popupRoute'
    await nextTick()
    settle({
      label: 'popup-1',
      workspaceId: null,
      parentWindow: null,
      dockviewLayouts: null,
      dockviewPanels: PANELS,
      panelStateMap: null,
      windowShellLayout: null,
    })
    await flush()
    expect(popup.ready.value).toBe(true)
    expect(popup.panels.value).toEqual({})
  })

  it('logs a failed read and counts the panels as ready and empty', async () => {
    vi.spyOn(bootstrap, 'awaitWindowBootstrap').mockRejectedValue(new Error('storage gone'))
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const popup = usePopupDockviewBootstrapWindow(ref<WindowType>('popupDockview'), 'popup-1')
    await flush()
    expect(popup.ready.value).toBe(true)
    expect(popup.panels.value).toEqual({})
    expect(logged).toHaveBeenCalledWith(
      '[WindowRoot] failed to load popup dockview bootstrap panels',
      expect.any(Error),
    )
  })
})
