// The page's panel state: the stored state of every panel of this window, keyed as the back end
// keys it ("<window>:<layout key>:<panel id>"), and the one way the page writes it back.
//
// The map is filled once per page: from the window's bootstrap context when it brought any, else
// from the back end. For every panel the store keeps the last write revision it saw (a snapshot's,
// or one a panel move hands over) and sends it with each write, since the back end refuses a write
// for a moved panel without it. Writes of one panel go one after another, so a later state never
// lands before an earlier one.
//
// Panels that keep live state the store has not yet been told of register a state reader, which a
// panel move asks for the panel's current parts.
import { invokeCommand } from '@/api'
import { consumeBootstrapPanelStateMap, resolvePersistenceWorkspaceId } from '@/bootstrap/window'
import { compositePanelKey } from '@/panels/composite-panel-key'
import { currentWindowLabel } from '@/shell'
import type {
  PanelDataStateDto,
  PanelSnapshotDto,
  PanelSnapshotMapDto,
  PanelStateDataUpdateDto,
  PanelStatePayloadDto,
  PanelStateUiUpdateDto,
  PanelUiStateDto,
} from '@/shared/events.generated'

/** A panel as the store addresses it. */
export interface PanelAddress {
  panelId: string
  /** The layout key of the dock view that hosts the panel; none and empty address the same panel. */
  dockviewKey?: string | null
  /** The panel component's name; the panel id when the panel names none. */
  componentName?: string | null
}

export interface PanelWriteOptions {
  /** Throw a failed write (or one the page cannot send) instead of logging it. */
  strict?: boolean
}

/** The part of a panel's state a reader gives. */
export type PanelStatePart = 'ui' | 'data'

/** A panel's live state, as the panel holds it now. */
export interface PanelStateReader {
  /** The id of the panel whose state this is. */
  panelId: string
  /** For a child panel's reader: the panel it belongs to. */
  ownerPanelId?: string
  dockviewKey: string | null
  part: PanelStatePart
  /** The part as it stands; throws while the panel is still restoring its state. */
  read(): PanelUiStateDto | PanelDataStateDto | null
  /** Drops the panel's saves that have not gone out yet. */
  holdPendingSaves?(): void
}

export type PanelStateFailure = 'noWorkspace' | 'noWindow'

/** A strict write the page could not send; the back end's refusals are thrown as it sent them. */
export class PanelStateError extends Error {
  constructor(
    readonly reason: PanelStateFailure,
    message: string,
  ) {
    super(message)
    this.name = 'PanelStateError'
  }
}

export interface PanelStateStoreOptions {
  windowLabel?: () => string | undefined
  workspaceId?: () => Promise<string | null>
  /** The context's saved panel states, claimed once; null when it brought none. */
  bootstrapMap?: (windowLabel: string) => Promise<Record<string, unknown> | null>
}

const LOG = '[PanelStateStore]'

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function layoutKeyOf(dockviewKey: string | null | undefined): string | null {
  return dockviewKey ? dockviewKey : null
}

export class PanelStateStore {
  private readonly snapshots = new Map<string, PanelSnapshotDto>()
  private readonly revisions = new Map<string, string>()
  private readonly tails = new Map<string, Promise<void>>()
  private readonly readerList: PanelStateReader[] = []
  private loading: Promise<void> | undefined
  private done = false
  private readonly windowLabel: () => string | undefined
  private readonly workspaceId: () => Promise<string | null>
  private readonly bootstrapMap: (label: string) => Promise<Record<string, unknown> | null>

  constructor(options: PanelStateStoreOptions = {}) {
    this.windowLabel = options.windowLabel ?? currentWindowLabel
    this.workspaceId = options.workspaceId ?? resolvePersistenceWorkspaceId
    this.bootstrapMap = options.bootstrapMap ?? consumeBootstrapPanelStateMap
  }

  /** Whether the window's stored states have been read. */
  get loaded(): boolean {
    return this.done
  }

  /**
   * Reads the window's stored states, once: the bootstrap context's when not empty, else the back
   * end's. Callers at the same time share the one read; a failed read may be tried again.
   */
  load(): Promise<void> {
    if (this.done) return Promise.resolve()
    this.loading ??= this.fill().then(
      () => {
        this.done = true
      },
      (failure: unknown) => {
        this.loading = undefined
        throw failure
      },
    )
    return this.loading
  }

  private async fill(): Promise<void> {
    const label = this.windowLabel()
    if (!label) throw new PanelStateError('noWindow', 'no window label; panel states not read')
    let map: unknown = await this.bootstrapMap(label)
    if (!isObject(map) || Object.keys(map).length === 0) {
      map = await invokeCommand<'get_current_window_panel_state', PanelSnapshotMapDto | null>(
        'get_current_window_panel_state',
        { req: { windowLabel: label } },
      )
    }
    if (!isObject(map)) return
    for (const [key, value] of Object.entries(map)) {
      if (!isObject(value)) continue
      const snapshot = value as PanelSnapshotDto
      this.snapshots.set(key, snapshot)
      if (typeof snapshot.writeRevision === 'string')
        this.revisions.set(key, snapshot.writeRevision)
    }
  }

  /** The key of a panel of this window; undefined without a window label. */
  keyOf(panel: Pick<PanelAddress, 'panelId' | 'dockviewKey'>): string | undefined {
    const label = this.windowLabel()
    return label === undefined
      ? undefined
      : compositePanelKey(label, panel.dockviewKey, panel.panelId)
  }

  /** The panel's stored snapshot, if any. */
  snapshot(panel: Pick<PanelAddress, 'panelId' | 'dockviewKey'>): PanelSnapshotDto | undefined {
    const key = this.keyOf(panel)
    return key === undefined ? undefined : this.snapshots.get(key)
  }

  /** The write revision the store sends for the panel. */
  writeRevision(panel: Pick<PanelAddress, 'panelId' | 'dockviewKey'>): string | undefined {
    const key = this.keyOf(panel)
    return key === undefined ? undefined : this.revisions.get(key)
  }

  /** Remembers the revision a panel move gave the panel; its writes carry it from now on. */
  setWriteRevision(panel: Pick<PanelAddress, 'panelId' | 'dockviewKey'>, revision: string): void {
    const key = this.keyOf(panel)
    if (key !== undefined) this.revisions.set(key, revision)
  }

  /** Writes the panel's UI part; null removes it. */
  writeUi(
    panel: PanelAddress,
    ui: PanelUiStateDto | null,
    options: PanelWriteOptions = {},
  ): Promise<void> {
    return this.inTurn(panel, options, (workspaceId) =>
      this.sendUi(panel, workspaceId, ui, options),
    )
  }

  /** Writes the panel's data part; null removes it. */
  writeData(
    panel: PanelAddress,
    data: PanelDataStateDto | null,
    options: PanelWriteOptions = {},
  ): Promise<void> {
    return this.inTurn(panel, options, (workspaceId) =>
      this.sendData(panel, workspaceId, data, options),
    )
  }

  /**
   * Writes both parts, the UI part first; a part the state leaves out is left as stored. Null
   * forgets the panel: the store's snapshot goes and both parts are removed.
   */
  writeState(
    panel: PanelAddress,
    state: PanelStatePayloadDto | null,
    options: PanelWriteOptions = {},
  ): Promise<void> {
    if (state === null) {
      const key = this.keyOf(panel)
      if (key !== undefined) this.snapshots.delete(key)
    }
    return this.inTurn(panel, options, async (workspaceId) => {
      if (state === null) {
        await this.sendUi(panel, workspaceId, null, options)
        await this.sendData(panel, workspaceId, null, options)
        return
      }
      if (state.ui) await this.sendUi(panel, workspaceId, state.ui, options)
      if (state.data) await this.sendData(panel, workspaceId, state.data, options)
    })
  }

  /** Registers a panel's live state; the returned function takes it back. */
  registerReader(reader: PanelStateReader): () => void {
    this.readerList.push(reader)
    return () => {
      const index = this.readerList.indexOf(reader)
      if (index >= 0) this.readerList.splice(index, 1)
    }
  }

  /** The readers of a panel and of its children, in the order they registered. */
  readersOf(panelId: string, dockviewKey: string | null | undefined): PanelStateReader[] {
    const layoutKey = layoutKeyOf(dockviewKey)
    return this.readerList.filter(
      (reader) =>
        (reader.panelId === panelId || reader.ownerPanelId === panelId) &&
        layoutKeyOf(reader.dockviewKey) === layoutKey,
    )
  }

  // Runs `send` after every earlier write of the panel has finished. A failed write is logged;
  // a strict one is thrown to its caller. Nothing is sent from a page without a workspace.
  private inTurn(
    panel: PanelAddress,
    options: PanelWriteOptions,
    send: (workspaceId: string) => Promise<void>,
  ): Promise<void> {
    const key = this.keyOf(panel)
    if (key === undefined) {
      return this.unsent(
        options,
        new PanelStateError('noWindow', 'no window label; panel state not saved'),
      )
    }
    const previous = this.tails.get(key) ?? Promise.resolve()
    const run = previous.then(async () => {
      const workspaceId = await this.workspaceId()
      if (!workspaceId) {
        return this.unsent(
          options,
          new PanelStateError(
            'noWorkspace',
            `this page belongs to no workspace; state of panel '${panel.panelId}' not saved`,
          ),
        )
      }
      try {
        await send(workspaceId)
      } catch (failure) {
        if (options.strict) throw failure
        console.warn(`${LOG} state of panel '${panel.panelId}' not saved`, failure)
      }
    })
    // The next write of the panel waits for this one, whatever became of it.
    const tail = run.catch(() => {})
    this.tails.set(key, tail)
    void tail.then(() => {
      if (this.tails.get(key) === tail) this.tails.delete(key)
    })
    return run
  }

  private unsent(options: PanelWriteOptions, failure: PanelStateError): Promise<void> {
    if (options.strict) return Promise.reject(failure)
    console.warn(`${LOG} ${failure.message}`)
    return Promise.resolve()
  }

  private common(panel: PanelAddress, workspaceId: string) {
    const label = this.windowLabel() ?? ''
    const dockviewKey = layoutKeyOf(panel.dockviewKey)
    const writeRevision = this.revisions.get(compositePanelKey(label, dockviewKey, panel.panelId))
    return {
      ...(writeRevision === undefined ? {} : { writeRevision }),
      label,
      workspaceId,
      dockviewKey,
      panelId: panel.panelId,
      componentName: panel.componentName ? panel.componentName : panel.panelId,
    }
  }

  private async sendUi(
    panel: PanelAddress,
    workspaceId: string,
    ui: PanelUiStateDto | null,
    options: PanelWriteOptions,
  ): Promise<void> {
    const dto: PanelStateUiUpdateDto =
      ui === null
        ? { ...this.common(panel, workspaceId), clearUi: true }
        : { ...this.common(panel, workspaceId), uiState: ui, clearUi: false }
    await invokeCommand('update_panel_ui_state', { dto }, { silent: options.strict })
    this.remember(panel, 'ui', ui)
  }

  private async sendData(
    panel: PanelAddress,
    workspaceId: string,
    data: PanelDataStateDto | null,
    options: PanelWriteOptions,
  ): Promise<void> {
    const dto: PanelStateDataUpdateDto =
      data === null
        ? { ...this.common(panel, workspaceId), clearData: true }
        : { ...this.common(panel, workspaceId), dataState: data, clearData: false }
    await invokeCommand('update_panel_data_state', { dto }, { silent: options.strict })
    this.remember(panel, 'data', data)
  }

  // The store's snapshot follows what the back end now holds: the part replaced or removed, and
  // no snapshot once neither part is left.
  private remember(
    panel: PanelAddress,
    part: PanelStatePart,
    value: PanelUiStateDto | PanelDataStateDto | null,
  ): void {
    const key = this.keyOf(panel)
    if (key === undefined) return
    const known = this.snapshots.get(key)
    const state: PanelStatePayloadDto = { ...(known?.panelState ?? {}) }
    if (value === null) delete state[part]
    else if (part === 'ui') state.ui = value as PanelUiStateDto
    else state.data = value as PanelDataStateDto
    if (!state.ui && !state.data) {
      this.snapshots.delete(key)
      return
    }
    const dockviewKey = layoutKeyOf(panel.dockviewKey)
    this.snapshots.set(key, {
      ...(dockviewKey === null ? {} : { dockviewKey }),
      panelId: panel.panelId,
      componentName: panel.componentName
        ? panel.componentName
        : (known?.componentName ?? panel.panelId),
      panelState: state,
    })
  }
}

let pageStore: PanelStateStore | undefined

/** The page's one store of its window's panel states. */
export function panelStateStore(): PanelStateStore {
  pageStore ??= new PanelStateStore()
  return pageStore
}

/** Back to a fresh window's store, whose states are read again; for tests. */
export function resetPanelStateStoreForTests(): void {
  pageStore = undefined
}
