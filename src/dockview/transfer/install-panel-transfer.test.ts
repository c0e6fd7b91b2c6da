// @vitest-environment jsdom
// A group popped out into a new window, both ends: the opener's request (tickets of one
// generation, the layout key, the link group) and its time limit, and the new window taking the
// panels over in order through its own transfer service, over the real docking library.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import type { DockviewApi } from 'dockview-vue'
import { LayoutSaveQueue } from '@/application/workspace/layout-save-queue'
import { PanelStateStore } from '@/application/workspace/panel-state-store'
import { setLocale } from '@/i18n'
import type { PanelTransferCommand, PanelTransferTicket } from '@/shared/events.generated'
import { installFakeShellBridge, type FakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import type { WindowOpenOptions } from '@/window/window-service'
import { installDockEnvironment, mountPage, until, type MountedPage } from '../__tests__/dock-page'
import DockView from '../DockView.vue'
import { registerDockPanel } from '../panel-registry'
import { TRANSFER_TIMEOUT_MS } from './dockview_transfer_service'
import {
  installPanelTransfer,
  POPUP_WAITING_NOTICE_MS,
  readPopupTransfer,
  type InstallPanelTransferOptions,
  type PanelTransferInstallation,
  type PanelTransferViewState,
} from './install-panel-transfer'

const KEY = 'dashboard'
const WORKSPACE = 'ws-1'
const layout = {
  activeGroup: 'g1',
  grid: {
    width: 800,
    height: 600,
    orientation: 'HORIZONTAL',
    root: {
      type: 'branch',
      size: 600,
      data: [
        { type: 'leaf', size: 400, data: { id: 'g1', views: ['a', 'b'], activeView: 'b' } },
        { type: 'leaf', size: 400, data: { id: 'g2', views: ['c'], activeView: 'c' } },
      ],
    },
  },
  panels: Object.fromEntries(
    ['a', 'b', 'c'].map((id) => [id, { id, contentComponent: 'plain', title: id.toUpperCase() }]),
  ),
}

interface Page {
  bridge: FakeShellBridge
  page: MountedPage
  api: DockviewApi
  transfers: PanelTransferCommand[]
}

let pages: { page: MountedPage; installation?: PanelTransferInstallation }[] = []

async function mountView(label: string, stored: unknown, panelTransfer = false): Promise<Page> {
  const bridge = installFakeShellBridge()
  bridge.metadata.currentWindow.label = label
  let tokens = 0
  bridge.answer('get_window_dockview_layout_for_key', () => (stored ? { [KEY]: stored } : null))
  bridge.answer('begin_dockview_layout_save', () => `save-${++tokens}`)
  bridge.answer('update_dockview_layout', () => null)
  bridge.answer('update_panel_ui_state', () => null)
  bridge.answer('update_panel_data_state', () => null)
  const transfers: PanelTransferCommand[] = []
  let api: DockviewApi | undefined
  const page = mountPage(DockView, {
    layoutKey: KEY,
    saver: { save: () => Promise.resolve() },
    panelTransfer,
    onRestored: (restored: DockviewApi) => {
      api = restored
    },
  })
  pages.push({ page })
  await until(() => api !== undefined)
  return { bridge, page, api: api!, transfers }
}

function install(view: Page, label: string, extra: Partial<InstallPanelTransferOptions> = {}) {
  const states: PanelTransferViewState[] = []
  const installation = installPanelTransfer(view.api, {
    windowLabel: label,
    workspaceId: WORKSPACE,
    layoutKey: KEY,
    store: new PanelStateStore({
      windowLabel: () => label,
      workspaceId: () => Promise.resolve(WORKSPACE),
      bootstrapMap: () => Promise.resolve(null),
    }),
    saveQueue: new LayoutSaveQueue({
      workspaceId: () => Promise.resolve(WORKSPACE),
      windowLabel: () => label,
    }),
    hasComponent: () => true,
    onState: (state) => states.push(state),
    ...extra,
  })
  pages.at(-1)!.installation = installation
  return { installation, states }
}

beforeAll(() => {
  installDockEnvironment()
  registerDockPanel('plain', defineComponent({ setup: () => () => h('p', 'panel') }))
  setLocale('en')
})
afterEach(() => {
  for (const { page, installation } of pages) {
    installation?.dispose()
    page.unmount()
  }
  pages = []
  sessionStorage.clear()
  delete window.__OZMIRA_SHELL__
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('group pop-out', () => {
  it('is offered in the header of every group of a restored layout', async () => {
    sessionStorage.setItem('ozmira-halvo:active-workspace-id', WORKSPACE)
    const view = await mountView('main', layout, true)
    const buttons = (): number =>
      view.page.root.querySelectorAll('[data-test="dock-pop-out"]').length
    await until(() => buttons() === 2)
  })

  it('opens one popup with the group’s panels as tickets of one generation', async () => {
    const view = await mountView('main', layout)
    view.bridge.answer('dockview_transfer', () => ({ status: 'registered', token: 'tok-main' }))
    const opened: WindowOpenOptions[] = []
    const { installation } = install(view, 'main', {
      now: () => 1234,
      linkedGroupId: () => 'blue',
      openWindow: (request) => {
        opened.push(request)
        return Promise.resolve(request.label!)
      },
    })
    await until(() => installation.service.registered)
    await Promise.all([
      installation.popOutGroup(view.api.getGroup('g1')!),
      // A second pop-out while the first is opening does nothing.
      installation.popOutGroup(view.api.getGroup('g1')!),
    ])
    expect(opened).toHaveLength(1)
    const request = opened[0]!
    expect(request).toMatchObject({
      label: 'popup-g1-1234',
      // The group's active panel's title.
      title: 'B',
      url: '/popup?layoutKey=g1',
      parentWindow: 'main',
      persistWorkspace: true,
    })
    expect(request.windowShellLayout?.linkedGroupId).toBe('blue')
    const transfer = readPopupTransfer(request.dockviewLayouts!['g1'])!
    expect(transfer.activePanelId).toBe('b')
    expect(transfer.tickets.map((t) => [t.panelId, t.uiGeneration, t.token])).toEqual([
      ['a', 1, 'tok-main'],
      ['b', 1, 'tok-main'],
    ])
    // The opener keeps its panels until each transfer removes them.
    expect(view.api.panels.map((p) => p.id).sort()).toEqual(['a', 'b', 'c'])
  })

  it('titles a popup whose group’s active panel has no title as a popup', async () => {
    const untitled = {
      ...layout,
      panels: { ...layout.panels, c: { id: 'c', contentComponent: 'plain', title: '' } },
    }
    const view = await mountView('main', untitled)
    view.bridge.answer('dockview_transfer', () => ({ status: 'registered', token: 'tok-main' }))
    const opened: WindowOpenOptions[] = []
    const { installation } = install(view, 'main', {
      openWindow: (request) => {
        opened.push(request)
        return Promise.resolve(request.label!)
      },
    })
    await installation.popOutGroup(view.api.getGroup('g2')!)
    expect(opened.map((request) => request.title)).toEqual(['Popup'])
  })

  it('opens the popup of a click that came before the registration was answered', async () => {
    // No rule for the transfer command: its registration stays unanswered until the test answers.
    const view = await mountView('main', layout)
    const opened: WindowOpenOptions[] = []
    const { installation } = install(view, 'main', {
      openWindow: (request) => {
        opened.push(request)
        return Promise.resolve(request.label!)
      },
    })
    const popping = Promise.all([
      installation.popOutGroup(view.api.getGroup('g1')!),
      installation.popOutGroup(view.api.getGroup('g1')!),
    ])
    await until(() => view.bridge.pending('dockview_transfer').length === 1)
    expect(opened).toHaveLength(0)
    view.bridge
      .pending('dockview_transfer')[0]!
      .resolve({ status: 'registered', token: 'tok-main' })
    await popping
    expect(opened).toHaveLength(1)
    const transfer = readPopupTransfer(opened[0]!.dockviewLayouts!['g1'])!
    expect(transfer.tickets.map((t) => [t.panelId, t.token])).toEqual([
      ['a', 'tok-main'],
      ['b', 'tok-main'],
    ])
  })

  it('says so when the popup does not confirm opening in time', async () => {
    const view = await mountView('main', layout)
    view.bridge.answer('dockview_transfer', () => ({ status: 'registered', token: 'tok-main' }))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { installation, states } = install(view, 'main', {
      now: () => 99,
      openWindow: () => new Promise(() => {}),
    })
    await until(() => installation.service.registered)
    vi.useFakeTimers()
    const popping = installation.popOutGroup(view.api.getGroup('g2')!)
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS + 1)
    await popping
    expect(warn).toHaveBeenCalledWith('[DockviewTransfer] popup open timed out', {
      stage: 'open',
      opener: 'main',
      label: 'popup-g2-99',
    })
    expect(states.at(-1)).toEqual({ busy: false, message: 'popupOpenFailed' })
  })

  // The popup's page may start long after its window (in the headless shell, once a person opens
  // its address): the move waits for its first request as long as the tickets serve, and says so.
  it.each([
    ['asks within the limit', true],
    ['never asks', false],
  ])('keeps a pop-out pending while the popup %s', async (_name, asks) => {
    const view = await mountView('main', layout)
    view.bridge.answer('dockview_transfer', (args) => {
      const request = (args as { request: PanelTransferCommand }).request
      view.transfers.push(request)
      return request.action === 'register'
        ? { status: 'registered', token: 'tok-main' }
        : { status: 'failed', uncertain: false }
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const opened: WindowOpenOptions[] = []
    const { installation, states } = install(view, 'main', {
      now: () => 7,
      openWindow: (request) => {
        opened.push(request)
        return Promise.resolve(request.label!)
      },
    })
    await until(() => installation.service.registered)
    vi.useFakeTimers()
    await installation.popOutGroup(view.api.getGroup('g1')!)
    expect(states.map((s) => s.message)).not.toContain('popupWaiting')
    await vi.advanceTimersByTimeAsync(POPUP_WAITING_NOTICE_MS)
    expect(states.at(-1)).toEqual({ busy: false, message: 'popupWaiting' })
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS - POPUP_WAITING_NOTICE_MS - 100)
    expect(states.at(-1)?.message).toBe('popupWaiting')
    if (asks) {
      const [ticket] = readPopupTransfer(opened[0]!.dockviewLayouts!['g1'])!.tickets
      view.bridge.emit('dockview:panel-transfer', {
        token: ticket!.token,
        requestId: 'r-1',
        uiGeneration: ticket!.uiGeneration,
        panelId: ticket!.panelId,
        panel: null,
      })
      await vi.advanceTimersByTimeAsync(0)
      expect(view.transfers.some((t) => t.action === 'claim')).toBe(true)
      expect(states.at(-1)?.message).toBeNull()
    }
    await vi.advanceTimersByTimeAsync(200)
    expect(states.at(-1)?.message).toBe(asks ? null : 'popupOpenFailed')
    expect(
      warn.mock.calls.some(([text]) => text === '[DockviewTransfer] popup open timed out'),
    ).toBe(!asks)
  })

  it('the new popup receives the tickets in order and shows the panel that was active', async () => {
    const view = await mountView('popup-g1-1', null)
    const ticket = (panelId: string): PanelTransferTicket => ({
      token: 'tok-main',
      windowLabel: 'main',
      workspaceId: WORKSPACE,
      panelId,
      issuedAt: Date.now(),
      uiGeneration: 3,
    })
    let transferIds = 0
    view.bridge.answer('dockview_transfer', (args) => {
      const request = (args as { request: PanelTransferCommand }).request
      view.transfers.push(request)
      if (request.action === 'register') return { status: 'registered', token: 'tok-popup' }
      if (request.action === 'prepare') {
        const id = request.ticket.panelId
        return {
          status: 'prepared',
          transferId: `t-${++transferIds}`,
          panelId: `moved-${id}`,
          writeRevision: String(transferIds),
          panel: {
            definition: { id, contentComponent: 'plain', title: id },
            state: null,
            children: {},
          },
        }
      }
      return { status: 'completed' }
    })
    const popupLayout = {
      panels: {},
      popupTransfer: {
        tickets: [ticket('a'), { junk: true }, ticket('b')],
        activePanelId: 'a',
      },
    }
    const { states } = install(view, 'popup-g1-1', { restoredLayout: popupLayout })
    await until(() => view.transfers.filter((t) => t.action === 'commit').length === 2)
    await until(() => states.at(-1)?.busy === false)
    expect(
      view.transfers
        .filter((t) => t.action === 'prepare')
        .map((t) => (t as { ticket: PanelTransferTicket }).ticket.panelId),
    ).toEqual(['a', 'b'])
    expect(view.api.panels.map((p) => p.id)).toEqual(['moved-a', 'moved-b'])
    expect(view.api.getPanel('moved-b')!.group).toBe(view.api.getPanel('moved-a')!.group)
    await until(() => view.api.activePanel?.id === 'moved-a')
    expect(states.some((s) => s.message === 'moveFailed' || s.message === 'moveUncertain')).toBe(
      false,
    )
  })
})
