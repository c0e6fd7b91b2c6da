// @vitest-environment jsdom
// The transfer service of one dock view over the real docking library, with the back end's
// transfer command answered by each test: the source's export and removal, the target's receive
// and its failures, and what the view is told in each case.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import type { DockviewApi, SerializedDockview } from 'dockview-vue'
import { LayoutSaveQueue } from '@/application/workspace/layout-save-queue'
import { PanelStateStore } from '@/application/workspace/panel-state-store'
import { setLocale } from '@/i18n'
import type {
  PanelTransferCommand,
  PanelTransferResult,
  PanelTransferTicket,
  TransferredPanelDto,
} from '@/shared/events.generated'
import { FakeShellBridge, installFakeShellBridge } from '@/shell/testing/fake-shell-bridge'
import {
  installDockEnvironment,
  mountPage,
  setDockSize,
  until,
  type MountedPage,
} from '../__tests__/dock-page'
import DockView from '../DockView.vue'
import { registerDockPanel } from '../panel-registry'
import {
  DockviewTransferService,
  HOME_PAGE_PARAM,
  PANEL_TRANSFER_EVENT,
  PanelTransferError,
  TRANSFER_TIMEOUT_MS,
  type TransferNotice,
} from './dockview_transfer_service'

const Plain = defineComponent({ setup: () => () => h('p', 'panel') })
const WORKSPACE = 'ws-1'
const KEY = 'dashboard'

const storedLayout = {
  activeGroup: 'g1',
  grid: {
    width: 800,
    height: 600,
    orientation: 'HORIZONTAL',
    root: {
      type: 'branch',
      size: 600,
      data: [
        {
          type: 'leaf',
          size: 400,
          data: { id: 'g1', views: ['orders', 'quotes'], activeView: 'orders' },
        },
        { type: 'leaf', size: 400, data: { id: 'g2', views: ['fills'], activeView: 'fills' } },
      ],
    },
  },
  panels: {
    orders: {
      id: 'orders',
      contentComponent: 'plain',
      title: 'Orders',
      tabComponent: 'EditableTab',
      params: { dockviewKey: KEY },
    },
    quotes: {
      id: 'quotes',
      contentComponent: 'plain',
      title: 'Quotes',
      tabComponent: 'EditableTab',
    },
    fills: { id: 'fills', contentComponent: 'plain', title: 'Fills', tabComponent: 'EditableTab' },
  },
}

type Answer = (request: PanelTransferCommand) => PanelTransferResult | Promise<PanelTransferResult>

interface Harness {
  bridge: FakeShellBridge
  page: MountedPage
  api: DockviewApi
  service: DockviewTransferService
  store: PanelStateStore
  notices: TransferNotice[]
  transfers: PanelTransferCommand[]
  closed: number
  answers: Partial<Record<PanelTransferCommand['action'], Answer>>
}

let harness: Harness | undefined

async function mountHarness(
  label: string,
  options: {
    stored?: Record<string, unknown>
    currentWorkspaceId?: () => string
    hasComponent?: (name: string) => boolean
  } = {},
): Promise<Harness> {
  const bridge = installFakeShellBridge()
  bridge.metadata.currentWindow.label = label
  let saveTokens = 0
  bridge.answer('get_window_dockview_layout_for_key', () => ({ [KEY]: storedLayout }))
  bridge.answer('begin_dockview_layout_save', () => `save-${++saveTokens}`)
  bridge.answer('update_dockview_layout', () => null)
  bridge.answer('update_panel_ui_state', () => null)
  bridge.answer('update_panel_data_state', () => null)
  const transfers: PanelTransferCommand[] = []
  const h0: Partial<Harness> = { transfers, closed: 0, notices: [] }
  const answers: Harness['answers'] = {
    register: () => ({ status: 'registered', token: `token-${label}` }),
    dispose: () => ({ status: 'completed' }),
    claim: () => ({ status: 'accepted' }),
    reply: () => ({ status: 'completed' }),
    cancel: () => ({ status: 'completed' }),
  }
  bridge.answer('dockview_transfer', (args) => {
    const request = (args as { request: PanelTransferCommand }).request
    transfers.push(request)
    const answer = answers[request.action]
    if (answer === undefined) return new Promise(() => {})
    return answer(request)
  })
  let api: DockviewApi | undefined
  const page = mountPage(DockView, {
    layoutKey: KEY,
    saver: { save: () => Promise.resolve() },
    onRestored: (restored: DockviewApi) => {
      api = restored
    },
  })
  await until(() => api !== undefined)
  const store = new PanelStateStore({
    windowLabel: () => label,
    workspaceId: () => Promise.resolve(WORKSPACE),
    bootstrapMap: () => Promise.resolve(options.stored ?? null),
  })
  const saveQueue = new LayoutSaveQueue({
    workspaceId: () => Promise.resolve(WORKSPACE),
    windowLabel: () => label,
  })
  const result: Harness = {
    ...(h0 as Harness),
    bridge,
    page,
    api: api!,
    store,
    answers,
    service: undefined as unknown as DockviewTransferService,
  }
  result.service = new DockviewTransferService({
    api: api!,
    windowLabel: label,
    workspaceId: WORKSPACE,
    layoutKey: KEY,
    store,
    saveQueue,
    ...(options.currentWorkspaceId ? { currentWorkspaceId: options.currentWorkspaceId } : {}),
    ...(options.hasComponent ? { hasComponent: options.hasComponent } : {}),
    closeWhenEmpty: true,
    closeWindow: () => {
      result.closed += 1
      return Promise.resolve()
    },
    notify: (notice) => result.notices.push(notice),
  })
  await result.service.start()
  harness = result
  return result
}

const ticketFrom = (label: string, panelId = 'orders'): PanelTransferTicket => ({
  token: `token-${label}`,
  windowLabel: label,
  workspaceId: WORKSPACE,
  panelId,
  issuedAt: Date.now(),
  uiGeneration: 1,
})

const movedPanel: TransferredPanelDto = {
  definition: {
    id: 'orders',
    contentComponent: 'plain',
    title: 'Orders',
    params: { accent: 'blue' },
  },
  state: { ui: { columns: ['price'] } },
  children: { ':filter': { panelId: 'orders:filter', panelState: { ui: { text: 'ES' } } } },
}
const prepared: PanelTransferResult = {
  status: 'prepared',
  transferId: 't-1',
  panelId: 'panel_7f9c2ba4-e88f-4c1b-9d0a-1b2c3d4e5f60',
  writeRevision: '42',
  panel: movedPanel,
}
const NEW_ID = 'panel_7f9c2ba4-e88f-4c1b-9d0a-1b2c3d4e5f60'

// The same value with every object's keys in reverse order.
function reverseKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reverseKeys)
  if (typeof value !== 'object' || value === null) return value
  return Object.fromEntries(
    Object.entries(value)
      .reverse()
      .map(([key, member]) => [key, reverseKeys(member)]),
  )
}

const sent = (h0: Harness, command: string) => h0.bridge.sent(command).map((call) => call.args)
const failures = (h0: Harness) => h0.notices.filter((notice) => notice.kind === 'failed')

beforeAll(() => {
  installDockEnvironment()
  registerDockPanel('plain', Plain)
})
beforeEach(() => {
  setLocale('en')
  setDockSize(800, 600)
})
afterEach(() => {
  harness?.service.dispose()
  harness?.page.unmount()
  harness = undefined
  delete window.__OZMIRA_SHELL__
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('DockviewTransferService as the target', () => {
  const failed =
    (uncertain: boolean): Answer =>
    () => ({ status: 'failed', uncertain })
  const refused: Answer = () => Promise.reject({ code: 'WN0001', message: 'refused' })
  const rows: {
    name: string
    prepare: Answer
    commit?: Answer
    uncertain: boolean | null
    kept: boolean
    cancelled: boolean
  }[] = [
    {
      name: 'prepare refused',
      prepare: failed(false),
      uncertain: false,
      kept: false,
      cancelled: false,
    },
    {
      name: 'prepare failed "uncertain"',
      prepare: failed(true),
      uncertain: true,
      kept: false,
      cancelled: false,
    },
    {
      name: 'prepare call rejected',
      prepare: refused,
      uncertain: false,
      kept: false,
      cancelled: false,
    },
    {
      name: 'commit failed certain',
      prepare: () => prepared,
      commit: failed(false),
      uncertain: false,
      kept: false,
      cancelled: true,
    },
    {
      name: 'commit failed uncertain',
      prepare: () => prepared,
      commit: failed(true),
      uncertain: true,
      kept: true,
      cancelled: false,
    },
    {
      name: 'commit call rejected',
      prepare: () => prepared,
      commit: refused,
      uncertain: true,
      kept: true,
      cancelled: false,
    },
    {
      name: 'commit completed',
      prepare: () => prepared,
      commit: () => ({ status: 'completed' }),
      uncertain: null,
      kept: true,
      cancelled: false,
    },
  ]

  it.each(rows)('$name', async (row) => {
    const view = await mountHarness('popup-1')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    view.answers.prepare = row.prepare
    if (row.commit) view.answers.commit = row.commit
    const outcome = view.service.receive(ticketFrom('main'), { position: 'center' }).then(
      (id) => ({ id, error: undefined }),
      (error: unknown) => ({ id: null, error }),
    )
    const { id, error } = await outcome
    if (row.uncertain === null) {
      expect(id).toBe(NEW_ID)
      expect(failures(view)).toEqual([])
    } else {
      expect(error).toBeInstanceOf(PanelTransferError)
      expect((error as PanelTransferError).uncertain).toBe(row.uncertain)
      expect(failures(view)).toEqual([{ kind: 'failed', uncertain: row.uncertain }])
    }
    expect(view.api.getPanel(NEW_ID) !== undefined).toBe(row.kept)
    await until(() => !row.cancelled || view.transfers.some((t) => t.action === 'cancel'))
    expect(view.transfers.some((t) => t.action === 'cancel')).toBe(row.cancelled)
    expect(view.notices.filter((n) => n.kind === 'busy')).toEqual([
      { kind: 'busy', busy: true },
      { kind: 'busy', busy: false },
    ])
    expect(view.service.receiving).toBe(false)
  })

  it('imports the panel with its id, revision and layout key, and saves states and layout under the revision', async () => {
    const view = await mountHarness('popup-1')
    view.answers.prepare = () => prepared
    view.answers.commit = () => ({ status: 'completed' })
    await view.service.receive(ticketFrom('main'), {
      group: view.api.getGroup('g2'),
      position: 'center',
    })
    const panel = view.api.getPanel(NEW_ID)!
    expect(panel.group.id).toBe('g2')
    expect(panel.title).toBe('Orders')
    expect(panel.params).toEqual({ accent: 'blue', dockviewKey: KEY, panelTransferRevision: '42' })
    const uiWrites = sent(view, 'update_panel_ui_state') as { dto: Record<string, unknown> }[]
    expect(uiWrites.map(({ dto }) => [dto.panelId, dto.writeRevision, dto.uiState])).toEqual([
      [NEW_ID, '42', { columns: ['price'] }],
      [`${NEW_ID}:filter`, '42', { text: 'ES' }],
    ])
    const layouts = sent(view, 'update_dockview_layout') as {
      layoutDto: { dockviewLayouts: Record<string, SerializedDockview> }
    }[]
    expect(Object.keys(layouts.at(-1)!.layoutDto.dockviewLayouts[KEY]!.panels)).toContain(NEW_ID)
  })

  it('imports a panel of a component this build lacks, with no state, as its placeholder', async () => {
    const view = await mountHarness('popup-1')
    const definition = { id: 'orders', contentComponent: 'orders', title: 'Working orders' }
    view.answers.prepare = () => ({ ...prepared, panel: { definition, state: null, children: {} } })
    view.answers.commit = () => ({ status: 'completed' })
    expect(await view.service.receive(ticketFrom('main'), { position: 'center' })).toBe(NEW_ID)
    expect(view.api.getPanel(NEW_ID)?.title).toBe('Working orders')
    await until(() => view.page.root.querySelector('[data-unknown-panel="orders"]') !== null)
    expect(sent(view, 'update_panel_ui_state')).toEqual([])
    expect(view.transfers.map((t) => t.action)).toEqual(['register', 'prepare', 'commit'])
  })

  it('undoes a certain commit failure: panel gone, its states and its children’s cleared, layout saved', async () => {
    const view = await mountHarness('popup-1')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    view.answers.prepare = () => prepared
    view.answers.commit = () => ({ status: 'failed', uncertain: false })
    await expect(view.service.receive(ticketFrom('main'), { position: 'center' })).rejects.toThrow()
    const clears = (sent(view, 'update_panel_ui_state') as { dto: Record<string, unknown> }[])
      .filter(({ dto }) => dto.clearUi === true)
      .map(({ dto }) => [dto.panelId, dto.writeRevision])
    expect(clears).toEqual([
      [NEW_ID, '42'],
      [`${NEW_ID}:filter`, '42'],
    ])
    const layouts = sent(view, 'update_dockview_layout') as {
      layoutDto: { dockviewLayouts: Record<string, SerializedDockview> }
    }[]
    expect(Object.keys(layouts.at(-1)!.layoutDto.dockviewLayouts[KEY]!.panels)).not.toContain(
      NEW_ID,
    )
  })

  it('once the page is on another workspace, gives no ticket and leaves a failed import alone', async () => {
    let current = WORKSPACE
    const view = await mountHarness('popup-1', { currentWorkspaceId: () => current })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const layoutSaves = (): number => sent(view, 'update_dockview_layout').length
    let savesAtCommit = 0
    view.answers.prepare = () => prepared
    view.answers.commit = () => {
      current = 'ws-2'
      savesAtCommit = layoutSaves()
      return { status: 'failed', uncertain: false }
    }
    await expect(
      view.service.receive(ticketFrom('main'), { position: 'center' }),
    ).rejects.toMatchObject({ uncertain: false })
    await until(() => view.transfers.some((t) => t.action === 'cancel'))
    // Nothing written for the old workspace once the commit failed: no state cleared, no save.
    const clears = (
      sent(view, 'update_panel_ui_state') as { dto: Record<string, unknown> }[]
    ).filter(({ dto }) => dto.clearUi === true)
    expect(clears).toEqual([])
    expect(layoutSaves()).toBe(savesAtCommit)
    expect(view.service.issue('orders')).toBeNull()
  })

  const importRefusals: {
    name: string
    result: () => PanelTransferResult
    before?: (h0: Harness) => void
    hasComponent?: (name: string) => boolean
  }[] = [
    {
      name: 'a component the view cannot show',
      result: () => ({
        ...prepared,
        panel: { ...movedPanel, definition: { id: 'x', contentComponent: 'no-such' } },
      }),
      hasComponent: (name) => name !== 'no-such',
    },
    { name: 'a panel id already in the view', result: () => ({ ...prepared, panelId: 'quotes' }) },
  ]
  it.each(importRefusals)(
    'refuses an import of $name as a certain failure and cancels',
    async (row) => {
      const view = await mountHarness(
        'popup-1',
        row.hasComponent ? { hasComponent: row.hasComponent } : {},
      )
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      view.answers.prepare = row.result
      await expect(
        view.service.receive(ticketFrom('main'), { position: 'center' }),
      ).rejects.toMatchObject({ uncertain: false })
      await until(() => view.transfers.some((t) => t.action === 'cancel'))
      expect(view.transfers.some((t) => t.action === 'commit')).toBe(false)
      expect(view.api.panels.map((p) => p.id).sort()).toEqual(['fills', 'orders', 'quotes'])
    },
  )

  it('refuses a ticket of its own window or another workspace without calling the back end', async () => {
    const view = await mountHarness('popup-1')
    for (const ticket of [ticketFrom('popup-1'), { ...ticketFrom('main'), workspaceId: 'other' }]) {
      await expect(view.service.receive(ticket, { position: 'center' })).rejects.toMatchObject({
        uncertain: false,
      })
    }
    expect(view.transfers.map((t) => t.action)).toEqual(['register'])
  })

  it('refuses a second drop silently while one is received', async () => {
    const view = await mountHarness('popup-1')
    let answerPrepare: (result: PanelTransferResult) => void = () => {}
    view.answers.prepare = () => new Promise((resolve) => (answerPrepare = resolve))
    const first = view.service.receive(ticketFrom('main'), { position: 'center' })
    await until(() => view.transfers.some((t) => t.action === 'prepare'))
    expect(
      await view.service.receive(ticketFrom('main', 'quotes'), { position: 'center' }),
    ).toBeNull()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    answerPrepare({ status: 'failed', uncertain: false })
    await expect(first).rejects.toThrow()
    expect(view.transfers.filter((t) => t.action === 'prepare')).toHaveLength(1)
  })
})

describe('DockviewTransferService time limits', () => {
  it.each([
    { stage: 'prepare', uncertain: false },
    { stage: 'commit', uncertain: true },
  ])('a $stage the back end never answers fails after the limit', async ({ stage, uncertain }) => {
    const view = await mountHarness('popup-1')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    if (stage === 'commit') view.answers.prepare = () => prepared
    else delete view.answers.prepare
    delete view.answers.commit
    vi.useFakeTimers()
    const outcome = view.service
      .receive(ticketFrom('main'), { position: 'center' })
      .catch((e: unknown) => e)
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS - 100)
    expect(view.service.receiving).toBe(true)
    if (stage === 'commit') expect(view.transfers.some((t) => t.action === 'commit')).toBe(true)
    await vi.advanceTimersByTimeAsync(200)
    const error = await outcome
    expect(error).toMatchObject({ uncertain })
    expect(warn).toHaveBeenCalledWith('[DockviewTransfer] native command timed out', {
      stage,
      window: 'popup-1',
    })
    expect(view.api.getPanel(NEW_ID) !== undefined).toBe(uncertain)
  })

  it('aborts an import that outlasts the limit: the added panel goes and the move is cancelled', async () => {
    const view = await mountHarness('popup-1')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    view.answers.prepare = () => prepared
    // The import's layout save never gets its token.
    view.bridge.answer('begin_dockview_layout_save', () => new Promise(() => {}))
    vi.useFakeTimers()
    const outcome = view.service
      .receive(ticketFrom('main'), { position: 'center' })
      .catch((e: unknown) => e)
    await vi.advanceTimersByTimeAsync(1000)
    expect(view.api.getPanel(NEW_ID)).toBeDefined()
    await vi.advanceTimersByTimeAsync(TRANSFER_TIMEOUT_MS)
    expect(warn).toHaveBeenCalledWith('[DockviewTransfer] UI import timed out', {
      stage: 'import',
      window: 'popup-1',
      transferId: 't-1',
    })
    expect(view.api.getPanel(NEW_ID)).toBeUndefined()
    // The undo's own layout save waits out the stuck one before the cancel goes.
    await vi.advanceTimersByTimeAsync(3 * TRANSFER_TIMEOUT_MS)
    expect(await outcome).toMatchObject({ uncertain: false })
    expect(view.transfers.some((t) => t.action === 'cancel')).toBe(true)
    expect(view.transfers.some((t) => t.action === 'commit')).toBe(false)
  })
})

describe('DockviewTransferService as the source', () => {
  const storedStates = {
    [`popup-2:${KEY}:orders`]: {
      panelId: 'orders',
      dockviewKey: KEY,
      componentName: 'plain',
      panelState: { ui: { type: 'orders', view: 'old' }, data: { rows: [3] } },
    },
    [`popup-2:${KEY}:orders:filter`]: {
      panelId: 'orders:filter',
      dockviewKey: KEY,
      componentName: 'filter',
      writeRevision: '7',
      panelState: { data: { rows: ['old'] } },
    },
  }

  async function source(): Promise<Harness> {
    const view = await mountHarness('popup-2', { stored: storedStates })
    view.store.registerReader({
      panelId: 'orders',
      dockviewKey: KEY,
      part: 'ui',
      read: () => ({ type: 'orders', view: 'new' }),
    })
    view.store.registerReader({
      panelId: 'orders:filter',
      ownerPanelId: 'orders',
      dockviewKey: KEY,
      part: 'ui',
      read: () => ({ type: 'filter', view: 'first' }),
    })
    view.store.registerReader({
      panelId: 'orders:filter',
      ownerPanelId: 'orders',
      dockviewKey: KEY,
      part: 'data',
      read: () => ({ rows: ['second'] }),
    })
    return view
  }

  const ask = (
    view: Harness,
    panel: TransferredPanelDto | null,
    overrides: Record<string, unknown> = {},
  ) => {
    const ticket = view.service.issue('orders')!
    view.bridge.emit(PANEL_TRANSFER_EVENT, {
      uiGeneration: ticket.uiGeneration,
      requestId: 'r-1',
      token: ticket.token,
      panelId: 'orders',
      panel,
      ...overrides,
    })
  }
  const replyOf = async (view: Harness) => {
    await until(() => view.transfers.some((t) => t.action === 'reply'))
    return view.transfers.find((t) => t.action === 'reply') as Extract<
      PanelTransferCommand,
      { action: 'reply' }
    >
  }
  async function exported(): Promise<TransferredPanelDto> {
    const view = await source()
    ask(view, null)
    const reply = await replyOf(view)
    view.service.dispose()
    view.page.unmount()
    harness = undefined
    return reply.panel!
  }

  it('exports the definition, the stored state with the readers’ fragments over it, and children by suffix', async () => {
    const view = await source()
    ask(view, null)
    const reply = await replyOf(view)
    expect(reply).toMatchObject({ ok: true, uncertain: false })
    expect(reply.panel).toEqual({
      definition: expect.objectContaining({
        id: 'orders',
        contentComponent: 'plain',
        title: 'Orders',
      }),
      state: { ui: { type: 'orders', view: 'new' }, data: { rows: [3] } },
      children: {
        ':filter': {
          panelId: 'orders:filter',
          writeRevision: '7',
          componentName: 'filter',
          dockviewKey: KEY,
          panelState: { ui: { type: 'filter', view: 'first' }, data: { rows: ['old'] } },
        },
      },
    })
    expect(view.transfers.map((t) => t.action)).toEqual(['register', 'claim', 'reply'])
  })

  // Panels that keep no live state of their own (no reader: every placeholder) move with what the
  // store holds of them.
  it.each([
    { name: 'nothing stored', panelId: 'fills', state: null },
    { name: 'a stored state', panelId: 'quotes', state: { ui: { type: 'quotes', rows: 12 } } },
  ])('exports a panel without a state reader with $name', async (row) => {
    const view = await mountHarness('popup-2', {
      stored: {
        ...storedStates,
        [`popup-2:${KEY}:quotes`]: {
          panelId: 'quotes',
          dockviewKey: KEY,
          componentName: 'plain',
          panelState: { ui: { type: 'quotes', rows: 12 } },
        },
      },
    })
    ask(view, null, { panelId: row.panelId })
    const reply = await replyOf(view)
    expect(reply).toMatchObject({ ok: true, uncertain: false })
    expect(reply.panel).toEqual({
      definition: expect.objectContaining({ id: row.panelId, contentComponent: 'plain' }),
      state: row.state,
      children: {},
    })
  })

  // A panel one of Main's pages started with leaves naming the page; one a move brought, one that
  // names its page already and any panel of a pop-up leave as they are.
  it.each([
    { name: "Main's own panel", label: 'main', params: undefined, home: KEY },
    { name: "Main's own panel with params", label: 'main', params: { text: 'a' }, home: KEY },
    {
      name: 'a panel a move brought into Main',
      label: 'main',
      params: { dockviewKey: KEY, panelTransferRevision: '3' },
      home: undefined,
    },
    {
      name: 'a panel that left another page of Main before',
      label: 'main',
      params: { [HOME_PAGE_PARAM]: 'options', panelTransferRevision: '4' },
      home: 'options',
    },
    { name: "a pop-up's panel", label: 'popup-2', params: undefined, home: undefined },
  ])('exports $name', async (row) => {
    const view = await mountHarness(row.label, { stored: storedStates })
    view.api.addPanel({
      id: 'leaving',
      component: 'plain',
      title: 'Leaving',
      ...(row.params === undefined ? {} : { params: row.params }),
    })
    ask(view, null, { panelId: 'leaving' })
    const reply = await replyOf(view)
    expect(reply).toMatchObject({ ok: true })
    const params = (reply.panel!.definition as { params?: Record<string, unknown> }).params ?? {}
    expect(params[HOME_PAGE_PARAM]).toBe(row.home)
    expect(params).toMatchObject(row.params ?? {})
    // The panel itself stays as it was until it is let go.
    expect(view.api.getPanel('leaving')!.params?.[HOME_PAGE_PARAM]).toBe(
      row.params?.[HOME_PAGE_PARAM],
    )
  })

  const refusedExports: {
    name: string
    setUp: (view: Harness) => void
    overrides?: Record<string, unknown>
  }[] = [
    {
      name: 'an older ticket’s request',
      setUp: (view) => void view.service.issue('quotes'),
      overrides: {},
    },
    { name: 'a panel not in the view', setUp: () => {}, overrides: { panelId: 'gone' } },
    {
      name: 'a reader still restoring',
      setUp: (view) =>
        void view.store.registerReader({
          panelId: 'orders',
          dockviewKey: KEY,
          part: 'data',
          read: () => {
            throw new Error('restoring')
          },
        }),
    },
    {
      name: 'a child named after another panel',
      setUp: (view) =>
        void view.store.registerReader({
          panelId: 'x',
          ownerPanelId: 'orders',
          dockviewKey: KEY,
          part: 'ui',
          read: () => null,
        }),
    },
  ]
  it.each(refusedExports)('answers $name with ok false', async (row) => {
    const view = await source()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const ticket = view.service.issue('orders')!
    row.setUp(view)
    view.bridge.emit(PANEL_TRANSFER_EVENT, {
      uiGeneration: ticket.uiGeneration,
      requestId: 'r-1',
      token: ticket.token,
      panelId: 'orders',
      panel: null,
      ...row.overrides,
    })
    expect(await replyOf(view)).toMatchObject({ ok: false, uncertain: false, panel: null })
  })

  it('ignores a request with another token, and answers nothing when its claim is refused', async () => {
    const view = await source()
    ask(view, null, { token: 'someone-else' })
    view.answers.claim = () => ({ status: 'failed', uncertain: false })
    ask(view, null)
    await until(() => view.transfers.some((t) => t.action === 'claim'))
    await new Promise((resolve) => setTimeout(resolve, 30))
    expect(view.transfers.map((t) => t.action)).toEqual(['register', 'claim'])
  })

  it('removes the offered panel: layout saved without it first, states cleared, emptied popup closes', async () => {
    const panel = await exported()
    const view = await source()
    // The back end hands the panel back with its object keys sorted.
    const reordered = reverseKeys(panel) as TransferredPanelDto
    view.answers.reply = () => ({ status: 'committed' })
    ask(view, reordered)
    const reply = await replyOf(view)
    expect(reply).toMatchObject({ ok: true, uncertain: false, panel: null })
    expect(view.api.getPanel('orders')).toBeUndefined()
    const saved = (
      sent(view, 'update_dockview_layout') as {
        layoutDto: { dockviewLayouts: Record<string, SerializedDockview> }
      }[]
    )[0]!
    expect(Object.keys(saved.layoutDto.dockviewLayouts[KEY]!.panels).sort()).toEqual([
      'fills',
      'quotes',
    ])
    const cleared = (sent(view, 'update_panel_ui_state') as { dto: Record<string, unknown> }[])
      .filter(({ dto }) => dto.clearUi)
      .map(({ dto }) => dto.panelId)
    expect(cleared).toEqual(['orders', 'orders:filter'])
    expect(view.closed).toBe(0)
    for (const id of ['quotes', 'fills']) view.api.removePanel(view.api.getPanel(id)!)
  })

  it('closes an emptied popup once the removal is committed', async () => {
    const panel = await exported()
    const view = await source()
    for (const id of ['quotes', 'fills']) view.api.removePanel(view.api.getPanel(id)!)
    view.answers.reply = () => ({ status: 'committed' })
    ask(view, panel)
    await replyOf(view)
    await until(() => view.closed === 1)
  })

  it('keeps a panel that differs from the one offered, with a certain failure', async () => {
    const panel = await exported()
    const view = await source()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    ask(view, { ...panel, state: { ui: { columns: ['stale'] } } })
    expect(await replyOf(view)).toMatchObject({ ok: false, uncertain: false })
    expect(view.api.getPanel('orders')).toBeDefined()
    expect(sent(view, 'update_dockview_layout')).toEqual([])
  })

  it.each([
    { name: 'restoring save stored', restore: true, uncertain: false },
    { name: 'restoring save refused too', restore: false, uncertain: true },
  ])('a refused removal save keeps the panel; $name', async ({ restore, uncertain }) => {
    const panel = await exported()
    const view = await source()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    let saves = 0
    view.bridge.answer('update_dockview_layout', () => {
      saves += 1
      if (saves === 1 || !restore) throw { code: 'WN0001', message: 'refused' }
      return null
    })
    ask(view, panel)
    expect(await replyOf(view)).toMatchObject({ ok: false, uncertain })
    expect(view.api.getPanel('orders')).toBeDefined()
    expect(saves).toBe(2)
  })
})

describe('DockviewTransferService registration', () => {
  it('a refused registration is shown like a failed move and gives no tickets', async () => {
    const bridge = installFakeShellBridge()
    void bridge
    const view = await mountHarness('popup-3')
    view.service.dispose()
    view.answers.register = () => ({ status: 'failed', uncertain: false })
    const notices: TransferNotice[] = []
    const service = new DockviewTransferService({
      api: view.api,
      windowLabel: 'popup-3',
      workspaceId: WORKSPACE,
      layoutKey: KEY,
      notify: (n) => notices.push(n),
    })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await service.start()
    expect(notices).toEqual([{ kind: 'failed', uncertain: false }])
    expect(service.issue('orders')).toBeNull()
  })

  it('a view disposed while registering gives the new token back', async () => {
    const view = await mountHarness('popup-3')
    view.service.dispose()
    let answer: (result: PanelTransferResult) => void = () => {}
    view.answers.register = () => new Promise((resolve) => (answer = resolve))
    const service = new DockviewTransferService({
      api: view.api,
      windowLabel: 'popup-3',
      workspaceId: WORKSPACE,
      layoutKey: KEY,
    })
    const started = service.start()
    await until(() => view.transfers.filter((t) => t.action === 'register').length === 2)
    service.dispose()
    answer({ status: 'registered', token: 'late-token' })
    await started
    await until(() =>
      view.transfers.some((t) => t.action === 'dispose' && t.token === 'late-token'),
    )
    expect(view.bridge.listenerCount(PANEL_TRANSFER_EVENT)).toBe(0)
  })

  it('tickets of one pop-out share a generation; a later ticket has the next one', async () => {
    const view = await mountHarness('popup-3')
    const group = view.service.issuePanels(['orders', 'quotes'])!
    expect(group.map((t) => t.uiGeneration)).toEqual([1, 1])
    expect(view.service.issue('fills')!.uiGeneration).toBe(2)
    view.service.dispose()
    expect(view.service.issue('fills')).toBeNull()
  })
})
