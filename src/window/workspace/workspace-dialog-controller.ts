// What the workspace dialog does: list, create, rename, delete, switch, reset one and reset all.
//
// One action at a time: while one runs the dialog cannot be closed and every other action is
// ignored. Each action's requests race one deadline; when it passes, the request still running is
// abandoned (the back end may yet complete it, so what the workspaces hold is unknown) and this page
// admits no further workspace change until it is reloaded. A refusal of the back end is shown by
// the command wrapper as it came; the dialog stays open and nothing reloads.
import { reactive, readonly } from 'vue'
import { i18n } from '@/i18n'
import { isApiError } from '@/error/api-error'
import type { ApiError, WorkspaceSummaryDto } from '@/shared/events.generated'

/** Every action, the listing included, is given this long. */
export const WORKSPACE_ACTION_TIMEOUT_MS = 30_000
export const CLASSIC_WORKSPACE_ID = 'Classic'

export type WorkspaceAction =
  'list' | 'create' | 'rename' | 'delete' | 'switch' | 'reset' | 'resetAll'

/** Where an action stands; named in the timeout's console line. */
export type WorkspaceActionStage =
  'list' | 'create' | 'rename' | 'delete' | 'flush' | 'switch' | 'reset' | 'resetAll'

export interface WorkspaceDialogDeps {
  list(): Promise<WorkspaceSummaryDto[]>
  create(workspaceId: string): Promise<WorkspaceSummaryDto>
  rename(workspaceId: string, newWorkspaceId: string): Promise<WorkspaceSummaryDto>
  delete(workspaceId: string): Promise<void>
  switch(workspaceId: string): Promise<WorkspaceSummaryDto>
  reset(workspaceId: string): Promise<WorkspaceSummaryDto>
  resetAll(): Promise<WorkspaceSummaryDto>
  /** The strict save of the window's live dock layout; resolves at once without one. */
  saveLayout(): Promise<void>
  /** Sends the window's shell snapshot and waits for it. */
  flushShellState(): Promise<void>
  /** Asks the user; true to go on. */
  confirm(message: string): Promise<boolean>
  /** Remembers the workspace the page belongs to across its reload. */
  storeWorkspaceId(workspaceId: string): void
  reload(): void
  showError(error: ApiError): void
}

const TIMED_OUT = Symbol('timed out')

// Thrown out of an action's body once its deadline passed: its remaining steps never run.
class WorkspaceRequestAbandoned extends Error {}

/** Runs one request of an action against what is left of the action's deadline. */
type Step = <T>(stage: WorkspaceActionStage, request: () => Promise<T>) => Promise<T>

/** A workspace id that no letter case may rename or delete (nor create). */
export function isProtectedWorkspace(workspaceId: string): boolean {
  return workspaceId.trim().toLowerCase() === CLASSIC_WORKSPACE_ID.toLowerCase()
}

/**
 * Whether a workspace of the name exists already among those listed (the back end compares ids
 * byte for byte), or the name is Classic's in another case: a create of it can only be refused.
 */
export function isWorkspaceNameTaken(
  workspaces: readonly WorkspaceSummaryDto[],
  workspaceId: string,
): boolean {
  const id = workspaceId.trim()
  return isProtectedWorkspace(id) || workspaces.some((workspace) => workspace.workspaceId === id)
}

function timeoutError(key: 'workspaceActionTimedOut' | 'workspaceLoadTimedOut'): ApiError {
  return {
    errorCode: 'WN0001',
    errorKey: `WN0001.${key}`,
    errorMsg:
      key === 'workspaceLoadTimedOut'
        ? 'Loading workspaces timed out'
        : 'Workspace request timed out',
    errorAction: null,
  }
}

// A layout save the page itself could not do (no workspace known, the save queue full, its own
// time out) has no record of the back end's: it is shown under the dialog's own key.
function flushError(failure: unknown): ApiError {
  if (isApiError(failure)) return failure
  const detail = failure instanceof Error ? failure.message : String(failure)
  return {
    errorCode: 'WN0001',
    errorKey: 'WN0001.workspaceFlushFailed',
    errorMsg: `This window's state could not be saved: ${detail}`,
    errorAction: null,
  }
}

// Only one page-lifetime flag: a timed-out action locks every dialog of the page until a reload.
let lockedOutForPage = false

/** For tests: the page starts afresh. */
export function resetWorkspaceLockout(): void {
  lockedOutForPage = false
}

export interface WorkspaceDialogState {
  visible: boolean
  workspaces: WorkspaceSummaryDto[]
  selectedId: string
  busy: boolean
  stage: WorkspaceActionStage | null
  lockedOut: boolean
}

export function workspaceDialogController(deps: WorkspaceDialogDeps) {
  const state = reactive<WorkspaceDialogState>({
    visible: false,
    workspaces: [],
    selectedId: '',
    busy: false,
    stage: null,
    lockedOut: lockedOutForPage,
  })
  const t = i18n.global.t

  const activeId = (): string | null =>
    state.workspaces.find((workspace) => workspace.isActive)?.workspaceId ?? null

  /**
   * Runs an action when none runs and the page is not locked out (the listing is allowed then).
   * The body gets `step`, which races a request against the action's deadline; after a timeout the
   * body's remaining steps never run.
   */
  async function run(
    action: WorkspaceAction,
    ids: Record<string, string>,
    body: (step: Step) => Promise<void>,
  ): Promise<void> {
    if (state.busy) return
    if (action !== 'list' && lockedOutForPage) return
    state.busy = true
    state.stage = null
    // The deadline starts with the first request: a question to the user is not timed.
    let timer: ReturnType<typeof setTimeout> | undefined
    let started = false
    let deadline: Promise<typeof TIMED_OUT> = new Promise(() => undefined)
    const startDeadline = () => {
      if (started) return
      started = true
      deadline = new Promise((resolve) => {
        timer = setTimeout(() => resolve(TIMED_OUT), WORKSPACE_ACTION_TIMEOUT_MS)
      })
    }
    const step: Step = async (stage, request) => {
      startDeadline()
      state.stage = stage
      const outcome = await Promise.race([request(), deadline])
      if (outcome === TIMED_OUT) throw new WorkspaceRequestAbandoned()
      return outcome
    }
    try {
      await body(step)
    } catch (failure) {
      if (!(failure instanceof WorkspaceRequestAbandoned)) throw failure
      console.error('[workspace] Request timed out', {
        event: 'workspace_request_timeout',
        action,
        ...ids,
        stage: state.stage,
        timeoutMs: WORKSPACE_ACTION_TIMEOUT_MS,
      })
      if (action === 'list') {
        deps.showError(timeoutError('workspaceLoadTimedOut'))
      } else {
        deps.showError(timeoutError('workspaceActionTimedOut'))
        lockedOutForPage = true
        state.lockedOut = true
      }
    } finally {
      clearTimeout(timer)
      state.busy = false
      state.stage = null
    }
  }

  // A refusal was shown where the command was read (and a failed flush where it failed): the
  // action just ends, the dialog open and nothing reloaded.
  async function endOnRefusal(work: () => Promise<void>): Promise<void> {
    try {
      await work()
    } catch (failure) {
      if (failure instanceof WorkspaceRequestAbandoned) throw failure
      console.debug('[workspace] action refused:', failure)
    }
  }

  function reloadInto(workspaceId: string): void {
    deps.storeWorkspaceId(workspaceId)
    deps.reload()
  }

  async function loadList(step: Step): Promise<void> {
    const listed = await step('list', () => deps.list())
    state.workspaces = listed
    const selected = state.selectedId
    if (!listed.some((workspace) => workspace.workspaceId === selected)) {
      state.selectedId = activeId() ?? listed[0]?.workspaceId ?? ''
    }
  }

  // The window's own state goes first, both at once; a failure ends the action before anything
  // else is sent. The shell's send shows its own refusal; the strict layout save leaves that to
  // its caller.
  async function flush(step: Step): Promise<boolean> {
    const [layoutSaved, shellSaved] = await step('flush', () =>
      Promise.all([
        deps.saveLayout().then(
          () => true,
          (failure: unknown) => {
            deps.showError(flushError(failure))
            return false
          },
        ),
        deps.flushShellState().then(
          () => true,
          () => false,
        ),
      ]),
    )
    if (layoutSaved && shellSaved) return true
    console.warn('[workspace] the window state could not be saved; nothing was changed')
    return false
  }

  /** Opens the dialog once its list is loaded; a list not loaded in time keeps it closed. */
  function open(): Promise<void> {
    return run('list', {}, (step) =>
      endOnRefusal(async () => {
        await loadList(step)
        state.visible = true
      }),
    )
  }

  function close(): void {
    if (!state.busy) state.visible = false
  }

  function select(workspaceId: string): void {
    if (!state.busy) state.selectedId = workspaceId
  }

  function create(rawId: string): Promise<void> {
    const workspaceId = rawId.trim()
    if (workspaceId === '') return Promise.resolve()
    return run('create', { workspaceId }, (step) =>
      endOnRefusal(async () => {
        const created = await step('create', () => deps.create(workspaceId))
        state.selectedId = created.workspaceId
        await loadList(step)
      }),
    )
  }

  function rename(rawId: string, rawNewId: string): Promise<void> {
    const workspaceId = rawId.trim()
    const newWorkspaceId = rawNewId.trim()
    if (workspaceId === '' || newWorkspaceId === '' || isProtectedWorkspace(workspaceId)) {
      return Promise.resolve()
    }
    return run('rename', { workspaceId, newWorkspaceId }, (step) =>
      endOnRefusal(async () => {
        // The active workspace's files are copied from what this window holds.
        if (workspaceId === activeId() && !(await flush(step))) return
        const renamed = await step('rename', () => deps.rename(workspaceId, newWorkspaceId))
        if (renamed.isActive) {
          reloadInto(renamed.workspaceId)
          return
        }
        state.selectedId = renamed.workspaceId
        await loadList(step)
      }),
    )
  }

  function remove(rawId: string): Promise<void> {
    const workspaceId = rawId.trim()
    if (workspaceId === '' || isProtectedWorkspace(workspaceId) || workspaceId === activeId()) {
      return Promise.resolve()
    }
    return run('delete', { workspaceId }, (step) =>
      endOnRefusal(async () => {
        if (!(await deps.confirm(t('workspaceDialog.confirmDelete', { workspaceId })))) return
        await step('delete', () => deps.delete(workspaceId))
        await loadList(step)
      }),
    )
  }

  function switchTo(): Promise<void> {
    const workspaceId = state.selectedId.trim()
    if (workspaceId === '' || workspaceId === activeId()) return Promise.resolve()
    return run('switch', { workspaceId }, (step) =>
      endOnRefusal(async () => {
        if (!(await flush(step))) return
        const switched = await step('switch', () => deps.switch(workspaceId))
        reloadInto(switched.workspaceId)
      }),
    )
  }

  function resetSelected(): Promise<void> {
    const workspaceId = state.selectedId.trim()
    if (workspaceId === '') return Promise.resolve()
    const message =
      workspaceId === activeId()
        ? t('workspaceDialog.confirmResetActive', { workspaceId })
        : t('workspaceDialog.confirmReset', { workspaceId })
    return run('reset', { workspaceId }, (step) =>
      endOnRefusal(async () => {
        if (!(await deps.confirm(message))) return
        const reset = await step('reset', () => deps.reset(workspaceId))
        if (reset.isActive) {
          reloadInto(reset.workspaceId)
          return
        }
        state.selectedId = reset.workspaceId
        await loadList(step)
      }),
    )
  }

  function resetAll(): Promise<void> {
    return run('resetAll', {}, (step) =>
      endOnRefusal(async () => {
        if (!(await deps.confirm(t('workspaceDialog.confirmResetAll')))) return
        const reset = await step('resetAll', () => deps.resetAll())
        reloadInto(reset.workspaceId)
      }),
    )
  }

  return {
    state: readonly(state),
    activeId,
    open,
    close,
    select,
    create,
    rename,
    remove,
    switchTo,
    resetSelected,
    resetAll,
  }
}

export type WorkspaceDialogController = ReturnType<typeof workspaceDialogController>
