// One dock view's side of moving panels between windows. The view registers with the back end,
// which arbitrates every move: as the source it exports a panel when asked and later removes it;
// as the target it prepares a transfer with the ticket from the drag data, imports the panel it is
// handed and commits. Every call to the back end is bounded, and every failure says whether the
// panel certainly stayed in its source (undone here) or may now exist in both windows (kept here,
// so that nothing is lost, and the user is told to check).
import type { DockviewApi, IDockviewGroupPanel, IDockviewPanel, Position } from 'dockview-vue'
import { invokeCommand } from '@/api'
import { layoutSaveQueue, type LayoutSaveQueue } from '@/application/workspace/layout-save-queue'
import { panelStateStore, type PanelStateStore } from '@/application/workspace/panel-state-store'
import { listen } from '@/shell'
import type {
  PanelSnapshotDto,
  PanelStatePayloadDto,
  PanelTransferCommand,
  PanelTransferRequest,
  PanelTransferResult,
  PanelTransferTicket,
  TransferredPanelDto,
} from '@/shared/events.generated'
import { DEFAULT_TAB_COMPONENT } from '../layout-normalize'
import { canShowDockPanel } from '../panel-registry'
import { layoutWithoutPanel } from './layout-without-panel'
import { nextGeneration, sortedJson } from './transfer-ticket'

/** How long any one step of a move may take. */
export const TRANSFER_TIMEOUT_MS = 15_000
/** The event the back end asks a source window with. */
export const PANEL_TRANSFER_EVENT = 'dockview:panel-transfer'
/**
 * The parameter a panel takes once a move takes it out of the Main page it started on: that page's
 * layout key, kept on later moves. The back end reads it to tell whether a page the moves emptied
 * still has its panel in another window (then the page stays empty rather than showing its default
 * panels beside it).
 */
export const HOME_PAGE_PARAM = 'homePage'
/** The parameter a move gives the panel it brings in: the transfer's write revision. */
const TRANSFER_REVISION_PARAM = 'panelTransferRevision'

const LOG = '[DockviewTransfer]'

/** A move that did not complete; `uncertain` when the panel may now be in both windows. */
export class PanelTransferError extends Error {
  constructor(
    readonly uncertain: boolean,
    message: string,
  ) {
    super(message)
    this.name = 'PanelTransferError'
  }
}

/** What the view shows of the service's work. */
export type TransferNotice =
  | { kind: 'busy'; busy: boolean }
  | { kind: 'failed'; uncertain: boolean }
  | { kind: 'received'; panelId: string }
  /** Another window asked for a panel of tickets of this generation (as source). */
  | { kind: 'requested'; uiGeneration: number }

/** Where a received panel goes: the group it was dropped on and the drop's side of it. */
export interface TransferDrop {
  group?: IDockviewGroupPanel
  position: Position
}

export interface DockviewTransferOptions {
  api: DockviewApi
  windowLabel: string
  workspaceId: string
  layoutKey: string
  store?: PanelStateStore
  saveQueue?: LayoutSaveQueue
  /** The page's workspace now; a move stops applying once it differs from the view's. */
  currentWorkspaceId?: () => string | null | undefined
  /** Whether the view is still the one shown for its key. */
  isCurrent?: () => boolean
  /** Whether the view's window is closing. */
  isClosing?: () => boolean
  /** A popup closes itself once its last panel moved away. */
  closeWhenEmpty?: boolean
  closeWindow?: () => Promise<void>
  hasComponent?: (name: string) => boolean
  notify?: (notice: TransferNotice) => void
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}

function fail(uncertain: boolean, message: string): never {
  throw new PanelTransferError(uncertain, message)
}

/** Races `work` against the step limit; `onTimeout` runs when the limit wins. */
function withinLimit<T>(work: Promise<T>, onTimeout: () => Error): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(onTimeout()), TRANSFER_TIMEOUT_MS)
  })
  return Promise.race([work, limit]).finally(() => clearTimeout(timer))
}

const failedResult = (uncertain: boolean): PanelTransferResult => ({ status: 'failed', uncertain })

export class DockviewTransferService {
  private readonly api: DockviewApi
  readonly windowLabel: string
  readonly workspaceId: string
  readonly layoutKey: string
  private readonly store: PanelStateStore
  private readonly saveQueue: LayoutSaveQueue
  private readonly options: DockviewTransferOptions
  private token: string | undefined
  private counter = 0
  private disposed = false
  private unlisten: (() => void) | undefined
  private receivingNow = false
  private lettingGo: string | undefined

  constructor(options: DockviewTransferOptions) {
    this.options = options
    this.api = options.api
    this.windowLabel = options.windowLabel
    this.workspaceId = options.workspaceId
    this.layoutKey = options.layoutKey
    this.store = options.store ?? panelStateStore()
    this.saveQueue = options.saveQueue ?? layoutSaveQueue()
  }

  /** Whether the view is taking a panel in now. */
  get receiving(): boolean {
    return this.receivingNow
  }

  /** Whether the panel is being taken off the view by a move (not closed by the user). */
  isLettingGo(panelId: string): boolean {
    return this.lettingGo === panelId
  }

  // Every panel the service takes off the view goes here, so that the view can tell a move from
  // the user's close while the library reports the removal.
  private takeOff(panel: IDockviewPanel): void {
    this.lettingGo = panel.id
    try {
      this.api.removePanel(panel)
    } finally {
      this.lettingGo = undefined
    }
  }

  /** Whether the view holds a registration token. */
  get registered(): boolean {
    return this.token !== undefined
  }

  private notify(notice: TransferNotice): void {
    this.options.notify?.(notice)
  }

  private workspaceUnchanged(): boolean {
    const current = this.options.currentWorkspaceId?.() ?? this.workspaceId
    return current === this.workspaceId
  }

  private isCurrent(): boolean {
    return this.options.isCurrent?.() ?? true
  }

  private isClosing(): boolean {
    return this.options.isClosing?.() ?? false
  }

  /** Listens for the back end's requests on this window, then registers. */
  async start(): Promise<void> {
    if (this.disposed || this.unlisten !== undefined) return
    this.unlisten = listen<PanelTransferRequest>(PANEL_TRANSFER_EVENT, (event) => {
      void this.onRequest(event.payload)
    })
    const result = await this.native({
      action: 'register',
      workspaceId: this.workspaceId,
      layoutKey: this.layoutKey,
    })
    if (result.status !== 'registered') {
      console.warn(`${LOG} registration refused`, { window: this.windowLabel })
      if (!this.disposed) this.notify({ kind: 'failed', uncertain: false })
      return
    }
    // Disposed while the registration was on its way: the new token is given back at once.
    if (this.disposed) {
      void this.native({ action: 'dispose', token: result.token })
      return
    }
    this.token = result.token
  }

  /** Stops listening and gives the registration back. */
  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    this.unlisten?.()
    this.unlisten = undefined
    const token = this.token
    this.token = undefined
    if (token !== undefined) void this.native({ action: 'dispose', token })
  }

  /** A ticket for dragging the panel out, or null when the view cannot give one now. */
  issue(panelId: string): PanelTransferTicket | null {
    return this.issuePanels([panelId])?.[0] ?? null
  }

  /** Tickets for the panels, sharing one generation (a group popped out), or null. */
  issuePanels(panelIds: readonly string[]): PanelTransferTicket[] | null {
    const token = this.token
    if (this.disposed || this.isClosing() || !this.isCurrent() || !this.workspaceUnchanged()) {
      return null
    }
    if (token === undefined) return null
    this.counter = nextGeneration(this.counter)
    const issuedAt = Date.now()
    return panelIds.map((panelId) => ({
      token,
      windowLabel: this.windowLabel,
      workspaceId: this.workspaceId,
      panelId,
      issuedAt,
      uiGeneration: this.counter,
    }))
  }

  // One call of the transfer command, bounded. A refusal or a late answer counts as a failure that
  // leaves the panel's place unknown for the steps that may have moved it (commit and reply).
  private async native(request: PanelTransferCommand): Promise<PanelTransferResult> {
    const uncertain = request.action === 'commit' || request.action === 'reply'
    try {
      return await withinLimit(
        invokeCommand<'dockview_transfer', PanelTransferResult>(
          'dockview_transfer',
          { request },
          { silent: true },
        ),
        () => {
          console.warn(`${LOG} native command timed out`, {
            stage: request.action,
            window: this.windowLabel,
          })
          return new PanelTransferError(uncertain, 'native command timed out')
        },
      )
    } catch (failure) {
      if (!(failure instanceof PanelTransferError)) {
        console.warn(`${LOG} ${request.action} failed`, failure)
      }
      return failedResult(uncertain)
    }
  }

  // ---- source ----

  private async onRequest(request: PanelTransferRequest): Promise<void> {
    if (this.disposed || this.token === undefined || request.token !== this.token) return
    this.notify({ kind: 'requested', uiGeneration: request.uiGeneration })
    const claim = await this.native({ action: 'claim', requestId: request.requestId })
    if (claim.status !== 'accepted') return
    const generation = this.counter
    let panel: TransferredPanelDto | null = null
    let ok = false
    let uncertain = false
    if (request.uiGeneration === generation) {
      try {
        panel =
          request.panel === null
            ? await this.exportPanel(request.panelId)
            : (await this.removePanel(request.panelId, request.panel), null)
        ok = true
      } catch (failure) {
        uncertain = failure instanceof PanelTransferError && failure.uncertain
        panel = null
        console.warn(`${LOG} ${request.panel === null ? 'export' : 'removal'} failed`, failure)
      }
    }
    const reply = await this.native({
      action: 'reply',
      requestId: request.requestId,
      ok,
      uncertain,
      panel,
    })
    if (request.panel !== null && reply.status === 'committed' && this.counter === generation) {
      await this.closeIfEmpty()
    }
  }

  private panelDockviewKey(panelId: string): string {
    const params = this.api.getPanel(panelId)?.params
    const key = isObject(params) ? params.dockviewKey : undefined
    return typeof key === 'string' && key !== '' ? key : this.layoutKey
  }

  /** The panel as it travels: its definition, its current state and its children's. */
  private async exportPanel(panelId: string): Promise<TransferredPanelDto> {
    await this.store.load()
    const panel = this.api.getPanel(panelId)
    if (panel === undefined) fail(false, `no panel '${panelId}' in this view`)
    const dockviewKey = this.panelDockviewKey(panelId)
    // A panel without a reader keeps no live state of its own: it travels with what the store
    // holds of it, often nothing. A reader that cannot answer (still restoring) fails the export.
    const readers = this.store.readersOf(panelId, dockviewKey)

    const stored = this.store.snapshot({ panelId, dockviewKey })?.panelState ?? null
    const state: PanelStatePayloadDto = deepCopy(stored) ?? {}
    const children: Record<string, PanelSnapshotDto> = {}
    for (const reader of readers) {
      if (reader.panelId === panelId) {
        const fragment = reader.read()
        if (fragment !== null) Object.assign(state, { [reader.part]: deepCopy(fragment) })
        continue
      }
      if (!reader.panelId.startsWith(panelId)) {
        fail(false, `child '${reader.panelId}' is not named after panel '${panelId}'`)
      }
      const key = reader.panelId.slice(panelId.length)
      if (key in children) continue
      const address = { panelId: reader.panelId, dockviewKey: reader.dockviewKey }
      const snapshot = this.store.snapshot(address)
      const childState: PanelStatePayloadDto = deepCopy(snapshot?.panelState) ?? {}
      const fragment = reader.read()
      if (fragment !== null) Object.assign(childState, { [reader.part]: deepCopy(fragment) })
      const writeRevision = this.store.writeRevision(address)
      children[key] = {
        panelId: reader.panelId,
        ...(writeRevision === undefined ? {} : { writeRevision }),
        componentName: snapshot?.componentName || reader.panelId,
        dockviewKey: reader.dockviewKey,
        panelState: childState,
      }
    }
    const definition = deepCopy(this.api.toJSON().panels[panelId])
    if (definition === undefined) fail(false, `panel '${panelId}' is not in the layout`)
    if (this.api.getPanel(panelId) !== panel) fail(false, `panel '${panelId}' changed meanwhile`)
    const hasState = state.ui !== undefined || state.data !== undefined
    return { definition: this.withHomePage(definition), state: hasState ? state : null, children }
  }

  // A panel of one of Main's pages that no move brought there (one the page started with) leaves
  // naming the page.
  private withHomePage<T>(definition: T): T {
    if (this.windowLabel !== 'main' || !isObject(definition)) return definition
    const params = isObject(definition.params) ? definition.params : {}
    if (HOME_PAGE_PARAM in params || TRANSFER_REVISION_PARAM in params) return definition
    return { ...definition, params: { ...params, [HOME_PAGE_PARAM]: this.layoutKey } }
  }

  /** Lets the panel go once it is what the target took: the layout saved without it first. */
  private async removePanel(panelId: string, offered: TransferredPanelDto): Promise<void> {
    const expected = sortedJson({ ...offered, children: offered.children ?? {} })
    const dockviewKey = this.panelDockviewKey(panelId)
    const exported = await this.exportPanel(panelId)
    if (sortedJson(exported) !== expected) fail(false, `panel '${panelId}' changed since export`)
    const readers = this.store.readersOf(panelId, dockviewKey)
    const childAddresses = Object.values(exported.children ?? {}).map((child) => ({
      panelId: (child as PanelSnapshotDto).panelId,
      dockviewKey: (child as PanelSnapshotDto).dockviewKey ?? null,
    }))
    try {
      const before = this.api.toJSON()
      await this.saveQueue.saveStrict(this.layoutKey, layoutWithoutPanel(before, panelId))
      const again = await this.exportPanel(panelId)
      if (sortedJson(again) !== expected) fail(false, `panel '${panelId}' changed while saving`)
      if (sortedJson(this.api.toJSON()) !== sortedJson(before)) {
        fail(false, `the layout changed while saving`)
      }
      for (const reader of readers) reader.holdPendingSaves?.()
      const panel = this.api.getPanel(panelId)
      if (panel === undefined) fail(false, `panel '${panelId}' went meanwhile`)
      this.takeOff(panel)
    } catch (failure) {
      if (this.api.getPanel(panelId) === undefined) throw failure
      // The panel is still here: the layout on screen is put back in store. Only when that is
      // stored is it certain that this window still holds the panel.
      try {
        await this.saveQueue.saveStrict(this.layoutKey, this.api.toJSON())
      } catch (restoreFailure) {
        console.warn(`${LOG} layout not restored after a failed removal`, restoreFailure)
        fail(true, `removal of '${panelId}' failed and the layout could not be restored`)
      }
      throw failure instanceof PanelTransferError
        ? failure
        : new PanelTransferError(false, String(failure))
    }
    try {
      const cleared = [{ panelId, dockviewKey: this.layoutKey }]
      if (dockviewKey !== this.layoutKey) cleared.push({ panelId, dockviewKey })
      for (const address of [...cleared, ...childAddresses]) {
        await this.store.writeState(address, null, { strict: true })
      }
    } catch (failure) {
      console.warn(`${LOG} stored state of '${panelId}' not cleared`, failure)
      fail(true, `stored state of '${panelId}' not cleared`)
    }
  }

  /**
   * Closes a pop-up that is set to close when empty once it holds no panel (its last one moved
   * away, or the user closed it), unless it is taking one in.
   */
  async closeIfEmpty(): Promise<void> {
    const { closeWhenEmpty, closeWindow } = this.options
    if (this.windowLabel === 'main' || !closeWhenEmpty || closeWindow === undefined) return
    if (!this.isCurrent() || this.receivingNow || this.api.panels.length > 0) return
    try {
      await closeWindow()
    } catch (failure) {
      console.warn(`${LOG} failed to close empty popup`, failure)
    }
  }

  // ---- target ----

  /**
   * Takes the ticket's panel into this view at the drop. Resolves with the panel's id here, or
   * null when the view was already receiving (refused without a word); throws a
   * `PanelTransferError` after telling the view, which says whether the panel may exist twice.
   */
  async receive(ticket: PanelTransferTicket, drop: TransferDrop): Promise<string | null> {
    if (this.receivingNow) return null
    this.receivingNow = true
    this.notify({ kind: 'busy', busy: true })
    try {
      const panelId = await this.runReceive(ticket, drop)
      this.notify({ kind: 'received', panelId })
      return panelId
    } catch (failure) {
      const uncertain = failure instanceof PanelTransferError && failure.uncertain
      this.notify({ kind: 'failed', uncertain })
      throw failure instanceof PanelTransferError
        ? failure
        : new PanelTransferError(false, String(failure))
    } finally {
      this.receivingNow = false
      this.notify({ kind: 'busy', busy: false })
    }
  }

  private async runReceive(ticket: PanelTransferTicket, drop: TransferDrop): Promise<string> {
    if (ticket.workspaceId !== this.workspaceId) fail(false, 'the ticket is of another workspace')
    if (ticket.windowLabel === this.windowLabel) fail(false, 'the ticket is of this window')
    // The window may hold other dock views (Main's pages): the panel lands in this one.
    const prepared = await this.native({ action: 'prepare', ticket, layoutKey: this.layoutKey })
    if (prepared.status !== 'prepared') {
      fail(prepared.status === 'failed' && prepared.uncertain, 'the move was not prepared')
    }
    const { transferId } = prepared
    const state = { aborted: false, added: false }
    const undo = (): Promise<void> => this.undoImport(prepared, state.added)
    try {
      await withinLimit(this.importPanel(prepared, drop, state), () => {
        state.aborted = true
        console.warn(`${LOG} UI import timed out`, {
          stage: 'import',
          window: this.windowLabel,
          transferId,
        })
        return new PanelTransferError(false, 'UI import timed out')
      })
    } catch (failure) {
      if (state.aborted && state.added) this.removeIfPresent(prepared.panelId)
      await this.undoAndCancel(undo, transferId)
      throw failure
    }
    const commit = await this.native({ action: 'commit', transferId })
    if (commit.status === 'completed') return prepared.panelId
    const uncertain = commit.status !== 'failed' || commit.uncertain
    if (!uncertain) await this.undoAndCancel(undo, transferId)
    fail(uncertain, 'the move was not committed')
  }

  private async undoAndCancel(undo: () => Promise<void>, transferId: string): Promise<void> {
    try {
      await undo()
    } catch (failure) {
      console.warn(`${LOG} import not undone`, failure)
    }
    void this.native({ action: 'cancel', transferId })
  }

  private removeIfPresent(panelId: string): void {
    const panel = this.api.getPanel(panelId)
    if (panel !== undefined) this.takeOff(panel)
  }

  private childIds(identity: string, panel: TransferredPanelDto): string[] {
    return Object.keys(panel.children ?? {}).map((key) => identity + key)
  }

  private async importPanel(
    prepared: Extract<PanelTransferResult, { status: 'prepared' }>,
    drop: TransferDrop,
    state: { aborted: boolean; added: boolean },
  ): Promise<void> {
    const { panelId: identity, writeRevision, panel } = prepared
    const definition: Record<string, unknown> = isObject(panel.definition) ? panel.definition : {}
    const component = definition.contentComponent
    const stillOn = (): void => {
      if (state.aborted) fail(false, 'import aborted')
    }
    // The target builds the panel from the same registry as every window: a component this build
    // lacks shows as the placeholder that kept its definition in the source, so it moves as well.
    const hasComponent = this.options.hasComponent ?? canShowDockPanel
    if (typeof component !== 'string' || !hasComponent(component)) {
      fail(false, `panel component '${String(component)}' is not available here`)
    }
    if (drop.group !== undefined && this.api.getGroup(drop.group.id) === undefined) {
      fail(false, 'the drop group is gone')
    }
    if (this.api.getPanel(identity) !== undefined) fail(false, `panel '${identity}' exists here`)

    const address = { panelId: identity, dockviewKey: this.layoutKey, componentName: component }
    this.store.setWriteRevision(address, writeRevision)
    if (isObject(panel.state)) {
      await this.store.writeState(address, panel.state as PanelStatePayloadDto, { strict: true })
    }
    for (const [key, value] of Object.entries(panel.children ?? {})) {
      stillOn()
      const child = isObject(value) ? (value as Partial<PanelSnapshotDto>) : {}
      const childAddress = {
        panelId: identity + key,
        dockviewKey: this.layoutKey,
        componentName: typeof child.componentName === 'string' ? child.componentName : null,
      }
      this.store.setWriteRevision(childAddress, writeRevision)
      if (isObject(child.panelState)) {
        await this.store.writeState(childAddress, child.panelState, { strict: true })
      }
    }
    stillOn()
    const params = isObject(definition.params) ? definition.params : {}
    const tab = definition.tabComponent
    const options: Record<string, unknown> = {}
    for (const member of [
      'renderer',
      'minimumWidth',
      'maximumWidth',
      'minimumHeight',
      'maximumHeight',
    ]) {
      if (definition[member] !== undefined) options[member] = definition[member]
    }
    const position =
      drop.group !== undefined
        ? {
            referenceGroup: drop.group,
            direction: drop.position === 'center' ? ('within' as const) : drop.position,
          }
        : drop.position === 'center'
          ? undefined
          : { direction: drop.position }
    this.api.addPanel({
      ...options,
      id: identity,
      component,
      title: typeof definition.title === 'string' ? definition.title : identity,
      tabComponent: typeof tab === 'string' && tab !== '' ? tab : DEFAULT_TAB_COMPONENT,
      params: { ...params, dockviewKey: this.layoutKey, [TRANSFER_REVISION_PARAM]: writeRevision },
      ...(position === undefined ? {} : { position }),
    })
    state.added = true
    stillOn()
    await this.saveQueue.saveStrict(this.layoutKey, this.api.toJSON())
    stillOn()
  }

  // Takes an imported panel back out: off the screen, its stored states cleared with the move's
  // revision, the layout saved. A panel of that id that the import did not add is left alone, and
  // nothing is done once the page has gone to another workspace.
  private async undoImport(
    prepared: Extract<PanelTransferResult, { status: 'prepared' }>,
    added: boolean,
  ): Promise<void> {
    if (!this.workspaceUnchanged()) return
    const identity = prepared.panelId
    if (added) this.removeIfPresent(identity)
    else if (this.api.getPanel(identity) !== undefined) return
    for (const panelId of [identity, ...this.childIds(identity, prepared.panel)]) {
      await this.store.writeState({ panelId, dockviewKey: this.layoutKey }, null, { strict: true })
    }
    await this.saveQueue.saveStrict(this.layoutKey, this.api.toJSON())
  }
}
