// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

type WindowModule = typeof import('./window')

const CONTEXT = {
  label: 'popup-g1-1700000000000',
  workspaceId: 'ws-2',
  dockviewLayouts: { dashboard: { grid: {} } },
  dockviewPanels: { dashboard: [{ id: 'p1', title: 'Quotes', component: 'quotes', params: null }] },
  panelStateMap: { p1: { columns: ['bid'] } },
  windowShellLayout: {
    activeMenu: 'trade',
    collapsed: false,
    showSidebar: true,
    linkedGroupId: null,
  },
  parentWindow: 'main',
}

// No context injected at all.
const NONE = Symbol('no context')

// A page load: the module's memory starts empty, session storage stays; the back end injects the
// context again, as on every load.
async function loadPage(context: unknown = CONTEXT): Promise<WindowModule> {
  vi.resetModules()
  if (context === NONE) delete window.__WINDOW_BOOTSTRAP__
  else
    window.__WINDOW_BOOTSTRAP__ =
      typeof context === 'object' && context ? Object.freeze(context) : context
  return import('./window')
}

describe('the window bootstrap', () => {
  let warn: ReturnType<typeof vi.spyOn>

  beforeEach(() => {
    sessionStorage.clear()
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'debug').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.restoreAllMocks()
    delete window.__WINDOW_BOOTSTRAP__
    delete window.__APP_SETTINGS__
  })

  it('normalises the injected context once, keeps it and deletes the global', async () => {
    const page = await loadPage()
    const [first, second] = await Promise.all([
      page.getWindowBootstrapPayload(),
      page.getWindowBootstrapPayload(),
    ])
    expect(first).toEqual(CONTEXT)
    expect(second).toBe(first)
    expect('__WINDOW_BOOTSTRAP__' in window).toBe(false)
    expect(sessionStorage.getItem(page.ACTIVE_WORKSPACE_ID_KEY)).toBe('ws-2')
    // A context injected later is not read: the page keeps the one it loaded.
    window.__WINDOW_BOOTSTRAP__ = { label: 'other', workspaceId: 'ws-9' }
    expect(await page.getWindowBootstrapPayload()).toBe(first)
  })

  it.each([
    ['no context', NONE],
    ['null', null],
    ['text', '{"label":"a"}'],
    ['an array', ['a', 'ws-1', null, null, null, null, null]],
  ])('settles on null for %s, with one warning', async (_, context) => {
    const page = await loadPage(context)
    const results = await Promise.all([
      page.getWindowBootstrapPayload(),
      page.awaitWindowBootstrap(),
    ])
    expect(results).toEqual([null, null])
    expect(warn).toHaveBeenCalledTimes(1)
    expect(warn).toHaveBeenCalledWith('[window/bootstrap] ⚠️ No valid bootstrap payload found.')
    expect(await page.resolvePersistenceWorkspaceId()).toBeNull()
  })

  it.each([
    [
      'the session id wins over the injected one',
      'ws-session',
      { label: 'a', workspaceId: 'ws-old' },
      'ws-session',
    ],
    [
      'the injected id is taken without a session id',
      null,
      { label: 'a', workspaceId: ' ws-1 ' },
      'ws-1',
    ],
    ['no id anywhere gives none', null, { label: 'a' }, null],
  ])('workspace id: %s', async (_, session, context, expected) => {
    if (session) sessionStorage.setItem('ozmira-halvo:active-workspace-id', session)
    const page = await loadPage(context)
    expect(await page.resolvePersistenceWorkspaceId()).toBe(expected)
    expect(page.getSessionWorkspaceId()).toBe(expected)
    if (expected === null) expect(sessionStorage.getItem(page.ACTIVE_WORKSPACE_ID_KEY)).toBeNull()
  })

  it('fills what the context leaves out', async () => {
    const page = await loadPage({ workspaceId: 'ws-1' })
    expect(await page.getWindowBootstrapPayload()).toEqual({
      label: 'unknown',
      workspaceId: 'ws-1',
      parentWindow: null,
      dockviewLayouts: null,
      dockviewPanels: null,
      panelStateMap: null,
      windowShellLayout: null,
    })
  })

  it('hands the context to each consumer once, also across a reload', async () => {
    let page = await loadPage()
    expect(await page.awaitWindowBootstrap('window/useShellResolver')).toEqual(CONTEXT)
    expect(await page.awaitWindowBootstrap('window/useShellResolver')).toBeNull()
    expect(await page.awaitWindowBootstrap('layout:popup:dashboard')).toEqual(CONTEXT)

    // After a reload the claimed keys stay claimed although the context is injected again; a key
    // not claimed yet still gets it.
    page = await loadPage({ ...CONTEXT, workspaceId: 'ws-3' })
    expect(await page.awaitWindowBootstrap('window/useShellResolver')).toBeNull()
    expect(await page.awaitWindowBootstrap('layout:popup:dashboard')).toBeNull()
    const late = await page.awaitWindowBootstrap('dockview-panels:popup')
    // The workspace the session holds wins over the one injected again.
    expect(late?.workspaceId).toBe('ws-2')
  })

  it('gives concurrent first calls of one key the context once', async () => {
    const page = await loadPage()
    const results = await Promise.all([page.awaitWindowBootstrap(), page.awaitWindowBootstrap()])
    expect(results.filter((r) => r !== null)).toHaveLength(1)
  })

  it.each([
    ['not JSON', '{broken', true],
    ['JSON that is no object', '["default"]', false],
  ])('reads claims stored as %s as none', async (_, stored, warns) => {
    sessionStorage.setItem('ozmira-halvo:window-bootstrap-consumed', stored)
    const page = await loadPage()
    expect(page.isWindowBootstrapConsumed()).toBe(false)
    expect(await page.awaitWindowBootstrap()).toEqual(CONTEXT)
    expect(JSON.parse(sessionStorage.getItem(page.BOOTSTRAP_CONSUMED_KEY) ?? '')).toEqual({
      default: true,
    })
    const parseWarnings = warn.mock.calls.filter(
      (call) => call[0] === '[window/bootstrap] ⚠️ Failed to parse session flag cache:',
    )
    expect(parseWarnings.length > 0).toBe(warns)
  })

  it('clears claims one by one or all together, and removes the entry once none is left', async () => {
    const page = await loadPage()
    page.markWindowBootstrapConsumed('a')
    page.markWindowBootstrapConsumed('b')
    page.resetWindowBootstrapConsumedFlag('a')
    expect(page.isWindowBootstrapConsumed('a')).toBe(false)
    expect(page.isWindowBootstrapConsumed('b')).toBe(true)
    page.resetWindowBootstrapConsumedFlag('b')
    expect(sessionStorage.getItem(page.BOOTSTRAP_CONSUMED_KEY)).toBeNull()
    page.markWindowBootstrapConsumed('a')
    page.markWindowBootstrapConsumed()
    page.resetWindowBootstrapConsumedFlag()
    expect(page.isWindowBootstrapConsumed('a') || page.isWindowBootstrapConsumed()).toBe(false)
    expect(sessionStorage.getItem(page.BOOTSTRAP_CONSUMED_KEY)).toBeNull()
  })

  it('clears the global alone, or the loaded context with every claim', async () => {
    const page = await loadPage()
    page.clearWindowBootstrapCache(true)
    expect('__WINDOW_BOOTSTRAP__' in window).toBe(false)
    expect(await page.getWindowBootstrapPayload()).toBeNull()

    window.__WINDOW_BOOTSTRAP__ = { label: 'b', workspaceId: 'ws-2' }
    page.markWindowBootstrapConsumed()
    page.clearWindowBootstrapCache(false)
    expect(page.isWindowBootstrapConsumed()).toBe(false)
    expect((await page.awaitWindowBootstrap())?.label).toBe('b')
  })

  it.each([
    ['a map', { p1: { columns: [] } }, { p1: { columns: [] } }],
    ['an empty map', {}, null],
    ['none', null, null],
  ])('takes the panel states once when the context holds %s', async (_, map, expected) => {
    const page = await loadPage({ ...CONTEXT, panelStateMap: map })
    expect(await page.consumeBootstrapPanelStateMap(CONTEXT.label)).toEqual(expected)
    expect(await page.consumeBootstrapPanelStateMap(CONTEXT.label)).toBeNull()
    expect(page.isWindowBootstrapConsumed(page.PANEL_STATE_CONSUMER)).toBe(true)
  })

  it('reads the injected settings, or none', async () => {
    const page = await loadPage()
    expect(page.readAppSettingsBootstrap()).toBeNull()
    window.__APP_SETTINGS__ = Object.freeze({ theme: 'dark', settingsRevision: 4 })
    expect(page.readAppSettingsBootstrap()).toEqual({ theme: 'dark', settingsRevision: 4 })
    window.__APP_SETTINGS__ = 'dark'
    expect(page.readAppSettingsBootstrap()).toBeNull()
  })
})
