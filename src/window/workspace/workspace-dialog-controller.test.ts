import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setLocale } from '@/i18n'
import { LayoutSaveError } from '@/application/workspace/layout-save-queue'
import type { ApiError, WorkspaceSummaryDto } from '@/shared/events.generated'
import {
  isWorkspaceNameTaken,
  resetWorkspaceLockout,
  WORKSPACE_ACTION_TIMEOUT_MS,
  workspaceDialogController,
  type WorkspaceDialogController,
  type WorkspaceDialogDeps,
} from './workspace-dialog-controller'

const refusal: ApiError = {
  errorCode: 'WN0001',
  errorMsg: "Workspace 'x' does not exist",
  errorAction: 'RETRY',
}

const listed = (active: string, ...others: string[]): WorkspaceSummaryDto[] =>
  [active, ...others]
    .sort()
    .map((workspaceId) => ({ workspaceId, isActive: workspaceId === active }))

const never = <T>() => new Promise<T>(() => undefined)

// The dialog's neighbours: every call is logged in order as "name arg…"; each answers as the row's
// override says, else as a willing back end with "Classic" active beside "Alpha" and "Beta".
function fakeDeps(overrides: Partial<WorkspaceDialogDeps> = {}) {
  const log: string[] = []
  const errors: ApiError[] = []
  let workspaces = listed('Classic', 'Alpha', 'Beta')
  const record =
    <A extends unknown[], R>(name: string, answer: (...args: A) => R) =>
    (...args: A): R => {
      log.push([name, ...args.map(String)].join(' '))
      return answer(...args)
    }
  const base: WorkspaceDialogDeps = {
    list: () => Promise.resolve(workspaces),
    create: (id) => {
      workspaces = [...workspaces, { workspaceId: id, isActive: false }]
      return Promise.resolve({ workspaceId: id, isActive: false })
    },
    rename: (id, newId) => {
      const isActive = workspaces.some((w) => w.workspaceId === id && w.isActive)
      workspaces = workspaces.map((w) =>
        w.workspaceId === id ? { workspaceId: newId, isActive } : w,
      )
      return Promise.resolve({ workspaceId: newId, isActive })
    },
    delete: () => Promise.resolve(),
    switch: (id) => Promise.resolve({ workspaceId: id, isActive: true }),
    reset: (id) =>
      Promise.resolve({
        workspaceId: id,
        isActive: workspaces.some((w) => w.workspaceId === id && w.isActive),
      }),
    resetAll: () => Promise.resolve({ workspaceId: 'Classic', isActive: true }),
    saveLayout: () => Promise.resolve(),
    flushShellState: () => Promise.resolve(),
    confirm: () => Promise.resolve(true),
    storeWorkspaceId: () => undefined,
    reload: () => undefined,
    showError: () => undefined,
  }
  const merged = { ...base, ...overrides }
  const deps: WorkspaceDialogDeps = {
    list: record('list', merged.list),
    create: record('create', merged.create),
    rename: record('rename', merged.rename),
    delete: record('delete', merged.delete),
    switch: record('switch', merged.switch),
    reset: record('reset', merged.reset),
    resetAll: record('resetAll', merged.resetAll),
    saveLayout: record('saveLayout', merged.saveLayout),
    flushShellState: record('flushShellState', merged.flushShellState),
    confirm: record('confirm', merged.confirm),
    storeWorkspaceId: record('store', merged.storeWorkspaceId),
    reload: record('reload', merged.reload),
    showError: (error) => {
      errors.push(error)
      log.push(`showError ${error.errorKey ?? error.errorCode}`)
    },
  }
  return { deps, log, errors }
}

async function opened(deps: WorkspaceDialogDeps, selected?: string) {
  const controller = workspaceDialogController(deps)
  await controller.open()
  if (selected !== undefined) controller.select(selected)
  return controller
}

beforeEach(() => {
  setLocale('en')
  resetWorkspaceLockout()
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

type Row = {
  name: string
  overrides?: Partial<WorkspaceDialogDeps>
  selected?: string
  act: (c: WorkspaceDialogController) => Promise<void>
  /** The calls after the dialog's opening listing, in order. */
  calls: string[]
  /** The selection afterwards, when it matters. */
  selectedAfter?: string
}

describe('workspace dialog actions', () => {
  const rows: Row[] = [
    {
      name: 'switch: both savers, then the command, the session id and the reload',
      selected: ' Alpha ',
      act: (c) => c.switchTo(),
      calls: ['saveLayout', 'flushShellState', 'switch Alpha', 'store Alpha', 'reload'],
    },
    {
      name: 'switch to the active one: nothing',
      selected: 'Classic',
      act: (c) => c.switchTo(),
      calls: [],
    },
    {
      name: 'switch with a blank selection: nothing',
      selected: '  ',
      act: (c) => c.switchTo(),
      calls: [],
    },
    {
      name: 'switch whose layout save fails: its error shown, nothing sent',
      selected: 'Alpha',
      overrides: {
        saveLayout: () => Promise.reject(new LayoutSaveError('noWorkspace', 'no workspace')),
      },
      act: (c) => c.switchTo(),
      calls: ['saveLayout', 'flushShellState', 'showError WN0001.workspaceFlushFailed'],
    },
    {
      name: "switch whose layout save is refused: the back end's refusal shown, nothing sent",
      selected: 'Alpha',
      overrides: { saveLayout: () => Promise.reject(refusal) },
      act: (c) => c.switchTo(),
      calls: ['saveLayout', 'flushShellState', 'showError WN0001'],
    },
    {
      name: 'switch whose shell save fails (shown by its command): nothing sent',
      selected: 'Alpha',
      overrides: { flushShellState: () => Promise.reject(refusal) },
      act: (c) => c.switchTo(),
      calls: ['saveLayout', 'flushShellState'],
    },
    {
      name: 'switch refused: no reload, the dialog stays',
      selected: 'Alpha',
      overrides: { switch: () => Promise.reject(refusal) },
      act: (c) => c.switchTo(),
      calls: ['saveLayout', 'flushShellState', 'switch Alpha'],
    },
    {
      name: 'reset of the active one: its question, then reload into it',
      selected: 'Classic',
      act: (c) => c.resetSelected(),
      calls: [
        "confirm Reset workspace 'Classic' to Classic? This removes its saved layout files and reloads the active workspace.",
        'reset Classic',
        'store Classic',
        'reload',
      ],
    },
    {
      name: 'reset of another: the list again, the selection kept, no reload and no flush',
      selected: 'Beta',
      act: (c) => c.resetSelected(),
      calls: [
        "confirm Reset workspace 'Beta' to Classic? This removes its saved layout files.",
        'reset Beta',
        'list',
      ],
      selectedAfter: 'Beta',
    },
    {
      name: 'reset declined: nothing sent',
      selected: 'Beta',
      overrides: { confirm: () => Promise.resolve(false) },
      act: (c) => c.resetSelected(),
      calls: ["confirm Reset workspace 'Beta' to Classic? This removes its saved layout files."],
    },
    {
      name: 'reset all: its question, then reload into the returned id',
      act: (c) => c.resetAll(),
      calls: [
        'confirm Reset all workspaces? This deletes their saved layouts and opens a fresh Classic workspace.',
        'resetAll',
        'store Classic',
        'reload',
      ],
    },
    {
      name: 'reset all refused: no reload',
      overrides: { resetAll: () => Promise.reject(refusal) },
      act: (c) => c.resetAll(),
      calls: [
        'confirm Reset all workspaces? This deletes their saved layouts and opens a fresh Classic workspace.',
        'resetAll',
      ],
    },
    {
      name: 'create: the trimmed id, then the list with it selected',
      act: (c) => c.create('  Gamma '),
      calls: ['create Gamma', 'list'],
      selectedAfter: 'Gamma',
    },
    { name: 'create with blanks only: nothing', act: (c) => c.create('   '), calls: [] },
    {
      name: 'rename of another: no flush, the list with the new id selected',
      selected: 'Alpha',
      act: (c) => c.rename('Alpha', ' Delta '),
      calls: ['rename Alpha Delta', 'list'],
      selectedAfter: 'Delta',
    },
    {
      name: 'rename of the active one: flushed first, reload into the new id',
      overrides: {
        list: () => Promise.resolve(listed('Alpha', 'Classic')),
        rename: (_id, newId) => Promise.resolve({ workspaceId: newId, isActive: true }),
      },
      act: (c) => c.rename(' Alpha', 'Delta'),
      calls: ['saveLayout', 'flushShellState', 'rename Alpha Delta', 'store Delta', 'reload'],
    },
    {
      name: 'rename of Classic in any case: nothing',
      act: (c) => c.rename('cLaSsIc', 'X'),
      calls: [],
    },
    {
      name: 'delete: its question, the command, the list',
      act: (c) => c.remove('Beta'),
      calls: [
        "confirm Delete workspace 'Beta'? Its saved layouts are removed.",
        'delete Beta',
        'list',
      ],
    },
    { name: 'delete of the active one: nothing', act: (c) => c.remove('Classic'), calls: [] },
    {
      name: 'delete of Classic while another is active: nothing',
      overrides: { list: () => Promise.resolve(listed('Alpha', 'Classic')) },
      act: (c) => c.remove('classic'),
      calls: [],
    },
  ]

  it.each(rows)('$name', async ({ overrides, selected, act, calls, selectedAfter }) => {
    const { deps, log } = fakeDeps(overrides)
    const controller = await opened(deps, selected)
    log.length = 0
    await act(controller)
    expect(log).toEqual(calls)
    expect(controller.state.visible).toBe(true)
    expect(controller.state.busy).toBe(false)
    expect(controller.state.lockedOut).toBe(false)
    if (selectedAfter !== undefined) expect(controller.state.selectedId).toBe(selectedAfter)
  })
})

describe('workspace dialog, one action at a time', () => {
  it('ignores every other action and every close while one runs, then admits the next', async () => {
    let answer: (reply: WorkspaceSummaryDto) => void = () => undefined
    const { deps, log } = fakeDeps({
      reset: () => new Promise((resolve) => (answer = resolve)),
    })
    const controller = await opened(deps, 'Beta')
    log.length = 0
    const running = controller.resetSelected()
    await vi.waitFor(() => expect(log).toContain('reset Beta'))
    expect(controller.state.busy).toBe(true)
    await controller.resetAll()
    await controller.create('Gamma')
    controller.select('Alpha')
    await controller.switchTo()
    controller.close()
    expect(controller.state.visible).toBe(true)
    expect(controller.state.selectedId).toBe('Beta')
    answer({ workspaceId: 'Beta', isActive: false })
    await running
    expect(log).toEqual([
      "confirm Reset workspace 'Beta' to Classic? This removes its saved layout files.",
      'reset Beta',
      'list',
    ])
    controller.close()
    expect(controller.state.visible).toBe(false)
  })
})

describe('workspace dialog deadlines', () => {
  type TimeoutRow = {
    name: string
    overrides: Partial<WorkspaceDialogDeps>
    selected: string
    act: (c: WorkspaceDialogController) => Promise<void>
    logged: Record<string, unknown>
  }
  const rows: TimeoutRow[] = [
    {
      name: 'a switch stuck in the back end',
      overrides: { switch: () => never() },
      selected: 'Alpha',
      act: (c) => c.switchTo(),
      logged: { action: 'switch', workspaceId: 'Alpha', stage: 'switch' },
    },
    {
      name: 'a switch stuck in its flush',
      overrides: { saveLayout: () => never() },
      selected: 'Alpha',
      act: (c) => c.switchTo(),
      logged: { action: 'switch', workspaceId: 'Alpha', stage: 'flush' },
    },
    {
      name: 'a reset all stuck in the back end',
      overrides: { resetAll: () => never() },
      selected: 'Classic',
      act: (c) => c.resetAll(),
      logged: { action: 'resetAll', stage: 'resetAll' },
    },
  ]

  it.each(rows)(
    '$name: abandoned after its time, the page locked out, a late reply ignored',
    async ({ overrides, selected, act, logged }) => {
      vi.useFakeTimers()
      const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined)
      let late: (reply: WorkspaceSummaryDto) => void = () => undefined
      const stuck = Object.keys(overrides)[0] as keyof WorkspaceDialogDeps
      const { deps, log, errors } = fakeDeps({
        ...overrides,
        [stuck]: () =>
          new Promise<WorkspaceSummaryDto>((resolve) => {
            late = resolve
          }),
      })
      const controller = await opened(deps, selected)
      log.length = 0
      const running = act(controller)
      await vi.advanceTimersByTimeAsync(WORKSPACE_ACTION_TIMEOUT_MS - 1)
      expect(controller.state.busy).toBe(true)
      await vi.advanceTimersByTimeAsync(1)
      await running

      expect(consoleError).toHaveBeenCalledWith('[workspace] Request timed out', {
        event: 'workspace_request_timeout',
        timeoutMs: WORKSPACE_ACTION_TIMEOUT_MS,
        ...logged,
      })
      expect(errors).toEqual([
        {
          errorCode: 'WN0001',
          errorKey: 'WN0001.workspaceActionTimedOut',
          errorMsg: 'Workspace request timed out',
          errorAction: null,
        },
      ])
      expect(controller.state).toMatchObject({ busy: false, lockedOut: true, visible: true })

      late({ workspaceId: 'Alpha', isActive: true })
      await vi.advanceTimersByTimeAsync(0)
      expect(log).not.toContain('reload')

      // Every further change is refused on this page, in this dialog and in a new one.
      log.length = 0
      controller.select('Beta')
      await controller.resetSelected()
      await controller.create('Gamma')
      const again = await opened(deps, 'Beta')
      expect(again.state.lockedOut).toBe(true)
      await again.switchTo()
      await again.resetAll()
      expect(log).toEqual(['list'])
    },
  )

  it('a listing past its time keeps the dialog closed and locks nothing', async () => {
    vi.useFakeTimers()
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { deps, errors } = fakeDeps({ list: () => never() })
    const controller = workspaceDialogController(deps)
    const opening = controller.open()
    await vi.advanceTimersByTimeAsync(WORKSPACE_ACTION_TIMEOUT_MS)
    await opening
    expect(consoleError).toHaveBeenCalledWith(
      '[workspace] Request timed out',
      expect.objectContaining({ action: 'list', stage: 'list' }),
    )
    expect(errors.map((error) => error.errorKey)).toEqual(['WN0001.workspaceLoadTimedOut'])
    expect(controller.state).toMatchObject({ visible: false, busy: false, lockedOut: false })
  })

  it('times the requests only: a question left open longer is no timeout', async () => {
    vi.useFakeTimers()
    let answer: (yes: boolean) => void = () => undefined
    const { deps, log } = fakeDeps({
      confirm: () => new Promise((resolve) => (answer = resolve)),
    })
    const controller = await opened(deps, 'Beta')
    log.length = 0
    const running = controller.resetSelected()
    await vi.advanceTimersByTimeAsync(2 * WORKSPACE_ACTION_TIMEOUT_MS)
    answer(true)
    await running
    expect(log.slice(1)).toEqual(['reset Beta', 'list'])
    expect(controller.state.lockedOut).toBe(false)
  })

  it('one deadline for the whole action: a slow flush leaves the switch only what is left', async () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { deps, log } = fakeDeps({
      saveLayout: () =>
        new Promise((resolve) => setTimeout(resolve, WORKSPACE_ACTION_TIMEOUT_MS - 10)),
      switch: (id) =>
        new Promise((resolve) =>
          setTimeout(() => resolve({ workspaceId: id, isActive: true }), 20),
        ),
    })
    const controller = await opened(deps, 'Alpha')
    log.length = 0
    const running = controller.switchTo()
    await vi.advanceTimersByTimeAsync(WORKSPACE_ACTION_TIMEOUT_MS + 20)
    await running
    expect(log).toEqual([
      'saveLayout',
      'flushShellState',
      'switch Alpha',
      'showError WN0001.workspaceActionTimedOut',
    ])
    expect(controller.state.lockedOut).toBe(true)
  })
})

describe('isWorkspaceNameTaken', () => {
  const workspaces = listed('Classic', 'Alpha', 'Desk 2')
  it.each([
    ['a listed name', 'Alpha', true],
    ['a listed name with blanks around it', '  Desk 2 ', true],
    ['Classic in another case', 'cLASSIC', true],
    ['a listed name in another case', 'alpha', false],
    ['a new name', 'Beta', false],
  ])('%s: %s', (_name, id, taken) => {
    expect(isWorkspaceNameTaken(workspaces, id)).toBe(taken)
  })
})
