// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, ref } from 'vue'
import { clearWindowBootstrapCache, setSessionWorkspaceId } from '@/bootstrap/window'
import type { ApiError, PanelSnapshotDto } from '@/shared/events.generated'
import { PanelStateError, PanelStateStore, type PanelStateReader } from './panel-state-store'
import { PANEL_UI_SAVE_DELAY_MS, usePanelUiPersistence } from './use-panel-ui-persistence'
import { installScriptedBridge, type ScriptedBridge } from './__tests__/scripted-bridge'

const LABEL = 'popup-3'

const stale: ApiError = {
  errorCode: 'WN0001',
  errorMsg:
    'This page has moved or belongs to an older window. Reopen the workspace before retrying.',
  errorAction: 'RETRY',
  errorKey: 'WN0001.panelTransferStaleWrite',
  errorFields: [],
}

const grid: PanelSnapshotDto = {
  dockviewKey: 'dashboard',
  panelId: 'grid',
  componentName: 'OrderGrid',
  panelState: { ui: { type: 'panel', view: { columns: ['a'] } } },
}
const moved: PanelSnapshotDto = {
  writeRevision: '7',
  dockviewKey: 'dashboard',
  panelId: 'moved',
  componentName: 'Chart',
  panelState: { data: { rows: [1] } },
}
const backEndMap = { [`${LABEL}:dashboard:grid`]: grid, [`${LABEL}:dashboard:moved`]: moved }

// A bridge answering reads with the back end's map and writes at once, unless told otherwise.
function bridgeFor(map: unknown = backEndMap): ScriptedBridge {
  const bridge = installScriptedBridge(LABEL)
  bridge.answers.set('get_current_window_panel_state', () => map)
  bridge.answers.set('update_panel_ui_state', () => null)
  bridge.answers.set('update_panel_data_state', () => null)
  return bridge
}

type Dto = Record<string, unknown>
function writes(bridge: ScriptedBridge): [string, Dto][] {
  return bridge.calls
    .filter((call) => call.cmd.startsWith('update_panel_'))
    .map((call) => [call.cmd, (call.args as { dto: Dto }).dto])
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0)
}

let warned: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  vi.useFakeTimers()
  setSessionWorkspaceId('Desk')
  warned = vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  delete window.__OZMIRA_SHELL__
  delete window.__WINDOW_BOOTSTRAP__
  clearWindowBootstrapCache(false)
  sessionStorage.clear()
  document.body.innerHTML = ''
})

describe('PanelStateStore: reading the window once', () => {
  it.each([
    ['a bootstrap map', { [`${LABEL}::boot`]: { panelId: 'boot', componentName: 'X' } }, 0, 'boot'],
    ['an empty bootstrap map', {}, 1, 'grid'],
    ['no bootstrap map', null, 1, 'grid'],
  ])('fills from %s', async (_what, panelStateMap, asked, found) => {
    window.__WINDOW_BOOTSTRAP__ = { label: LABEL, workspaceId: 'Desk', panelStateMap }
    const bridge = bridgeFor()
    const store = new PanelStateStore()
    await Promise.all([store.load(), store.load()])
    await store.load()
    expect(bridge.of('get_current_window_panel_state').map((call) => call.args)).toEqual(
      Array(asked).fill({ req: { windowLabel: LABEL } }),
    )
    expect(store.loaded).toBe(true)
    const key =
      found === 'boot' ? { panelId: 'boot' } : { panelId: 'grid', dockviewKey: 'dashboard' }
    expect(store.snapshot(key)?.panelId).toBe(found)
  })

  it('takes a null reply as no stored panel, and may read again after a failed read', async () => {
    const bridge = bridgeFor(null)
    bridge.answers.set('get_current_window_panel_state', () => {
      throw stale
    })
    const store = new PanelStateStore()
    await expect(store.load()).rejects.toBe(stale)
    expect(store.loaded).toBe(false)
    bridge.answers.set('get_current_window_panel_state', () => null)
    await store.load()
    expect(store.loaded).toBe(true)
    expect(store.snapshot({ panelId: 'grid', dockviewKey: 'dashboard' })).toBeUndefined()
  })
})

describe('PanelStateStore: writes', () => {
  it.each([
    ['a snapshot revision', 'moved', undefined, '7'],
    ['a revision handed over by a move', 'grid', '12', '12'],
    ['a handed-over revision over a snapshot one', 'moved', '13', '13'],
    ['no revision', 'grid', undefined, undefined],
  ])('sends %s with each write', async (_what, panelId, handed, sent) => {
    const bridge = bridgeFor()
    const store = new PanelStateStore()
    await store.load()
    const panel = { panelId, dockviewKey: 'dashboard' }
    if (handed) store.setWriteRevision(panel, handed)
    await store.writeUi(panel, { type: 'panel', view: 1 })
    await store.writeData(panel, { rows: [] })
    for (const [, dto] of writes(bridge)) expect(dto.writeRevision).toBe(sent)
    expect(writes(bridge)).toHaveLength(2)
  })

  it('addresses a panel by its window, layout key (none when empty) and id, the id naming an unnamed component', async () => {
    const bridge = bridgeFor()
    const store = new PanelStateStore()
    await store.writeUi({ panelId: 'p', dockviewKey: '' }, { type: 'panel', view: 'v' })
    await store.writeData({ panelId: 'p', dockviewKey: 'k', componentName: 'Grid' }, null)
    expect(writes(bridge)).toEqual([
      [
        'update_panel_ui_state',
        {
          label: LABEL,
          workspaceId: 'Desk',
          dockviewKey: null,
          panelId: 'p',
          componentName: 'p',
          uiState: { type: 'panel', view: 'v' },
          clearUi: false,
        },
      ],
      [
        'update_panel_data_state',
        {
          label: LABEL,
          workspaceId: 'Desk',
          dockviewKey: 'k',
          panelId: 'p',
          componentName: 'Grid',
          clearData: true,
        },
      ],
    ])
    expect(store.snapshot({ panelId: 'p', dockviewKey: null })?.panelState).toEqual({
      ui: { type: 'panel', view: 'v' },
    })
  })

  it('sends the writes of one panel one after another, of other panels beside them', async () => {
    const bridge = bridgeFor()
    bridge.answers.delete('update_panel_ui_state')
    const store = new PanelStateStore()
    const a = { panelId: 'a', dockviewKey: 'k' }
    const first = store.writeUi(a, { type: 'panel', view: 1 })
    const second = store.writeUi(a, { type: 'panel', view: 2 })
    const other = store.writeUi({ panelId: 'b', dockviewKey: 'k' }, { type: 'panel', view: 3 })
    await settle()
    expect(
      bridge.open('update_panel_ui_state').map((call) => (call.args as { dto: Dto }).dto.panelId),
    ).toEqual(['a', 'b'])
    bridge.open('update_panel_ui_state')[0]!.refuse(stale)
    await expect(first).resolves.toBeUndefined()
    await settle()
    const [next] = bridge
      .open('update_panel_ui_state')
      .filter((call) => (call.args as { dto: Dto }).dto.panelId === 'a')
    expect((next!.args as { dto: { uiState: unknown } }).dto.uiState).toEqual({
      type: 'panel',
      view: 2,
    })
    for (const call of bridge.open('update_panel_ui_state')) call.answer(null)
    await Promise.all([second, other])
  })

  it('writes a whole state UI first, then data; a null state clears both and drops the snapshot', async () => {
    const bridge = bridgeFor()
    bridge.answers.delete('update_panel_ui_state')
    const store = new PanelStateStore()
    await store.load()
    const panel = { panelId: 'grid', dockviewKey: 'dashboard', componentName: 'OrderGrid' }
    const whole = store.writeState(panel, { ui: { type: 'panel', view: 'v' }, data: { rows: [2] } })
    await settle()
    // The data write waits for the UI write's answer.
    expect(writes(bridge).map(([cmd]) => cmd)).toEqual(['update_panel_ui_state'])
    bridge.open('update_panel_ui_state')[0]!.answer(null)
    await whole
    expect(store.snapshot(panel)?.panelState).toEqual({
      ui: { type: 'panel', view: 'v' },
      data: { rows: [2] },
    })

    bridge.answers.set('update_panel_ui_state', () => null)
    const forgotten = store.writeState(panel, null)
    expect(store.snapshot(panel)).toBeUndefined()
    await forgotten
    expect(store.snapshot(panel)).toBeUndefined()
    expect(writes(bridge).slice(2)).toEqual([
      ['update_panel_ui_state', expect.objectContaining({ clearUi: true })],
      ['update_panel_data_state', expect.objectContaining({ clearData: true })],
    ])
    for (const [, dto] of writes(bridge).slice(2)) {
      expect(dto).not.toHaveProperty('uiState')
      expect(dto).not.toHaveProperty('dataState')
    }
  })

  it('sends nothing from a page without a workspace: a warning, or for a strict write a failure', async () => {
    setSessionWorkspaceId(null)
    const bridge = bridgeFor()
    const store = new PanelStateStore()
    await store.writeUi({ panelId: 'p' }, { type: 'panel' })
    expect(warned).toHaveBeenCalledWith(expect.stringContaining('belongs to no workspace'))
    const failure = await store
      .writeData({ panelId: 'p' }, { rows: [] }, { strict: true })
      .catch((error: unknown) => error)
    expect(failure).toBeInstanceOf(PanelStateError)
    expect((failure as PanelStateError).reason).toBe('noWorkspace')
    expect(writes(bridge)).toEqual([])
  })

  it('throws a refused strict write as sent and keeps the snapshot; a plain one is logged', async () => {
    const bridge = bridgeFor()
    bridge.answers.set('update_panel_data_state', () => {
      throw stale
    })
    const store = new PanelStateStore()
    await store.load()
    const panel = { panelId: 'moved', dockviewKey: 'dashboard' }
    await expect(store.writeData(panel, { rows: [9] }, { strict: true })).rejects.toBe(stale)
    await expect(store.writeData(panel, { rows: [9] })).resolves.toBeUndefined()
    expect(warned).toHaveBeenCalledWith(expect.stringContaining("panel 'moved' not saved"), stale)
    expect(store.snapshot(panel)?.panelState).toEqual({ data: { rows: [1] } })
  })
})

describe('PanelStateStore: state readers', () => {
  it('finds the readers of a panel and its children under the panel layout key', () => {
    const store = new PanelStateStore()
    const reader = (panelId: string, dockviewKey: string | null, ownerPanelId?: string) =>
      ({ panelId, dockviewKey, ownerPanelId, part: 'ui', read: () => null }) as PanelStateReader
    const own = reader('grid', 'dashboard')
    const child = reader('grid-detail', 'dashboard', 'grid')
    const elsewhere = reader('grid', 'market-depth')
    const unkeyed = reader('grid', null)
    const readers = [own, child, elsewhere, unkeyed, reader('other', 'dashboard')]
    const unregister = readers.map((entry) => store.registerReader(entry))
    expect(store.readersOf('grid', 'dashboard')).toEqual([own, child])
    expect(store.readersOf('grid', '')).toEqual([unkeyed])
    unregister[0]!()
    expect(store.readersOf('grid', 'dashboard')).toEqual([child])
  })
})

describe('usePanelUiPersistence', () => {
  // Mounts a panel keeping `view` through the composable; what it applied is kept in `applied`.
  function mountPanel(options: { autoRestore?: boolean; uiType?: string; panelId?: string }) {
    const store = new PanelStateStore()
    const view = ref<unknown>({ columns: [] })
    const applied: unknown[] = []
    let api!: ReturnType<typeof usePanelUiPersistence<unknown>>
    const Panel = defineComponent({
      setup() {
        api = usePanelUiPersistence({
          context: { panelId: options.panelId ?? 'grid', dockviewKey: 'dashboard' },
          autoRestore: options.autoRestore,
          uiType: options.uiType,
          getState: () => view.value,
          applyState: (state) => {
            applied.push(state)
            view.value = state
          },
          store,
        })
        return () => h('div')
      },
    })
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp(Panel)
    app.mount(host)
    return { store, view, applied, api: () => api, unmount: () => app.unmount() }
  }

  it('saves the view under "panel" once, 600 ms after the last change', async () => {
    const bridge = bridgeFor()
    const panel = mountPanel({})
    for (const step of [1, 2, 3]) {
      panel.view.value = { columns: [step] }
      panel.api().queueSave()
      await vi.advanceTimersByTimeAsync(PANEL_UI_SAVE_DELAY_MS - 1)
    }
    expect(writes(bridge)).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(writes(bridge).map(([, dto]) => dto.uiState)).toEqual([
      { type: 'panel', view: { columns: [3] } },
    ])
    panel.unmount()
  })

  it('restores the snapshot view once, saves nothing before it, and writes a pending save on unmount', async () => {
    const bridge = bridgeFor()
    const panel = mountPanel({ autoRestore: true, uiType: 'grid' })
    panel.api().queueSave()
    await settle()
    expect(panel.applied).toEqual([{ columns: ['a'] }])
    await expect(panel.api().restoreFromCache()).resolves.toBe(true)
    expect(panel.applied).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(PANEL_UI_SAVE_DELAY_MS)
    expect(writes(bridge)).toEqual([])

    panel.view.value = { columns: ['b'] }
    panel.api().queueSave()
    const [reader] = panel.store.readersOf('grid', 'dashboard')
    expect(reader!.read()).toEqual({ type: 'grid', view: { columns: ['b'] } })
    panel.unmount()
    await settle()
    expect(writes(bridge).map(([, dto]) => dto.uiState)).toEqual([
      { type: 'grid', view: { columns: ['b'] } },
    ])
    expect(panel.store.readersOf('grid', 'dashboard')).toEqual([])
  })

  it('lets a reader hold back the pending save, and fails the reader while restoring', async () => {
    const bridge = bridgeFor()
    bridge.answers.delete('get_current_window_panel_state')
    const panel = mountPanel({ autoRestore: true })
    await settle()
    const [reader] = panel.store.readersOf('grid', 'dashboard')
    expect(() => reader!.read()).toThrow(/restoring/)
    bridge.open('get_current_window_panel_state')[0]!.answer(backEndMap)
    await settle()
    panel.api().queueSave()
    reader!.holdPendingSaves!()
    await vi.advanceTimersByTimeAsync(PANEL_UI_SAVE_DELAY_MS)
    panel.unmount()
    await settle()
    expect(writes(bridge)).toEqual([])
  })
})
