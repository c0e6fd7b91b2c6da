// The page's one way to save its dock layouts. A save asks the back end for a single-use token
// and then stores one layout key under it; the back end keeps only the newest token of a window,
// so two saves of one page running at once would supersede each other. Saves therefore run one at
// a time, in the order they were asked for.
//
// Automatic saves (every layout change) may pile up while one is slow: a waiting automatic save of
// a key takes the newer layout of that key instead of queueing a second save. A strict save (a
// workspace switch flushing its layout, a panel move) is never merged, waits for the saves before
// it and reports every failure to its caller.
import { invokeCommand } from '@/api'
import { resolvePersistenceWorkspaceId } from '@/bootstrap/window'
import { currentWindowLabel } from '@/shell'
import type { DockviewLayoutDto } from '@/shared/events.generated'

/** A save not done within this long is abandoned: the queue moves on and its reply is ignored. */
export const LAYOUT_SAVE_TIMEOUT_MS = 15_000
/** Saves that may wait behind the running one. */
export const LAYOUT_SAVE_QUEUE_LIMIT = 128

/** What became of an automatic save; a strict save resolves or throws instead. */
export type LayoutSaveOutcome =
  /** Stored by the back end (or answered as a late save of another workspace). */
  | 'saved'
  /** Not sent: the layout holds no panel, or the page knows no workspace. */
  | 'skipped'
  /** Not sent: the queue was full. */
  | 'refused'
  /** Sent and refused, or abandoned after its time. */
  | 'failed'

export type LayoutSaveFailure = 'timeout' | 'queueFull' | 'noWorkspace' | 'noWindow'

/** A strict save that failed on the page's side; the back end's refusals are thrown as it sent them. */
export class LayoutSaveError extends Error {
  constructor(
    readonly reason: LayoutSaveFailure,
    message: string,
  ) {
    super(message)
    this.name = 'LayoutSaveError'
  }
}

export interface LayoutSaveQueueOptions {
  /** The workspace the page's saves go to; null when the page knows none. */
  workspaceId?: () => Promise<string | null>
  /** The label of the page's window. */
  windowLabel?: () => string | undefined
}

type Settle = { resolve: (outcome: LayoutSaveOutcome) => void; reject: (failure: unknown) => void }

interface PendingSave {
  layoutKey: string
  layout: unknown
  strict: boolean
  /** Everyone waiting on this save: an automatic save that took a newer layout answers both asks. */
  settles: Settle[]
}

const LOG = '[LayoutSaveQueue]'

/** Whether a serialized dock view holds at least one panel. */
export function layoutHasPanels(layout: unknown): boolean {
  if (typeof layout !== 'object' || layout === null) return false
  const panels = (layout as { panels?: unknown }).panels
  return typeof panels === 'object' && panels !== null && Object.keys(panels).length > 0
}

function timeout(): LayoutSaveError {
  return new LayoutSaveError(
    'timeout',
    `layout save not done within ${LAYOUT_SAVE_TIMEOUT_MS / 1000} s; abandoned`,
  )
}

export class LayoutSaveQueue {
  private readonly waiting: PendingSave[] = []
  private running = false
  private readonly workspaceId: () => Promise<string | null>
  private readonly windowLabel: () => string | undefined

  constructor(options: LayoutSaveQueueOptions = {}) {
    this.workspaceId = options.workspaceId ?? resolvePersistenceWorkspaceId
    this.windowLabel = options.windowLabel ?? currentWindowLabel
  }

  /** Saves waiting behind the running one. */
  get waitingCount(): number {
    return this.waiting.length
  }

  /**
   * Saves a layout change in its turn. Never throws: a layout without panels is not sent, a
   * refusal of the back end is shown to the user, and the outcome says which of these happened.
   */
  save(layoutKey: string, layout: unknown): Promise<LayoutSaveOutcome> {
    if (!layoutHasPanels(layout)) {
      console.debug(`${LOG} layout '${layoutKey}' holds no panel; not saved`)
      return Promise.resolve('skipped')
    }
    return new Promise<LayoutSaveOutcome>((resolve, reject) => {
      const settle = { resolve, reject }
      // The newest waiting save of the key takes this layout, unless it is strict: a strict save
      // keeps what it was given, so a later layout must come after it.
      for (let index = this.waiting.length - 1; index >= 0; index -= 1) {
        const pending = this.waiting[index]!
        if (pending.layoutKey !== layoutKey) continue
        if (!pending.strict) {
          pending.layout = layout
          pending.settles.push(settle)
          return
        }
        break
      }
      if (this.waiting.length >= LAYOUT_SAVE_QUEUE_LIMIT) {
        console.warn(
          `${LOG} ${LAYOUT_SAVE_QUEUE_LIMIT} saves waiting; layout '${layoutKey}' not saved`,
        )
        resolve('refused')
        return
      }
      this.enqueue({ layoutKey, layout, strict: false, settles: [settle] })
    })
  }

  /**
   * Saves a layout after every save asked for before it and resolves once the back end has stored
   * it. Throws the back end's refusal, or a `LayoutSaveError` when the page knows no workspace, the
   * queue is full or the save is not done within its time.
   */
  saveStrict(layoutKey: string, layout: unknown): Promise<void> {
    if (this.waiting.length >= LAYOUT_SAVE_QUEUE_LIMIT) {
      return Promise.reject(
        new LayoutSaveError('queueFull', `${LAYOUT_SAVE_QUEUE_LIMIT} layout saves are waiting`),
      )
    }
    return new Promise<LayoutSaveOutcome>((resolve, reject) => {
      this.enqueue({ layoutKey, layout, strict: true, settles: [{ resolve, reject }] })
    }).then(() => undefined)
  }

  private enqueue(pending: PendingSave): void {
    this.waiting.push(pending)
    if (!this.running) void this.drain()
  }

  private async drain(): Promise<void> {
    this.running = true
    try {
      for (let next = this.waiting.shift(); next; next = this.waiting.shift()) {
        await this.runOne(next)
      }
    } finally {
      this.running = false
    }
  }

  private async runOne(pending: PendingSave): Promise<void> {
    const abandoned = { value: false }
    let timer: ReturnType<typeof setTimeout> | undefined
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        abandoned.value = true
        reject(timeout())
      }, LAYOUT_SAVE_TIMEOUT_MS)
    })
    let outcome: LayoutSaveOutcome
    try {
      outcome = await Promise.race([this.send(pending, abandoned), deadline])
    } catch (failure) {
      if (pending.strict) {
        for (const settle of pending.settles) settle.reject(failure)
        return
      }
      if (failure instanceof LayoutSaveError) {
        console.warn(`${LOG} layout '${pending.layoutKey}': ${failure.message}`)
      }
      outcome = 'failed'
    } finally {
      clearTimeout(timer)
    }
    for (const settle of pending.settles) settle.resolve(outcome)
  }

  private async send(
    pending: PendingSave,
    abandoned: { value: boolean },
  ): Promise<LayoutSaveOutcome> {
    const workspaceId = await this.workspaceId()
    if (!workspaceId) {
      if (pending.strict) {
        throw new LayoutSaveError(
          'noWorkspace',
          'this page belongs to no workspace; layout not saved',
        )
      }
      console.warn(
        `${LOG} this page belongs to no workspace; layout '${pending.layoutKey}' not saved`,
      )
      return 'skipped'
    }
    const label = this.windowLabel()
    if (!label) throw new LayoutSaveError('noWindow', 'no window label; layout not saved')
    // A strict save's caller shows its own failure; an automatic save's refusal is shown here.
    const options = { silent: pending.strict }
    const saveToken = await invokeCommand<'begin_dockview_layout_save', string>(
      'begin_dockview_layout_save',
      {},
      options,
    )
    // Abandoned while the token was on its way: a later save has started since, and storing this
    // older layout now would put it over the newer one.
    if (abandoned.value) return 'failed'
    const layoutDto: DockviewLayoutDto = {
      label,
      workspaceId,
      dockviewLayouts: { [pending.layoutKey]: pending.layout },
    }
    await invokeCommand<'update_dockview_layout', null>(
      'update_dockview_layout',
      { layoutDto, saveToken },
      options,
    )
    return 'saved'
  }
}

let pageQueue: LayoutSaveQueue | undefined

/** The page's one queue: every dock view of the page saves through it. */
export function layoutSaveQueue(): LayoutSaveQueue {
  pageQueue ??= new LayoutSaveQueue()
  return pageQueue
}
