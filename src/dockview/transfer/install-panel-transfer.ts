// Wires a dock view to its transfer service: a tab dragged out carries a ticket, a drag of a ticket
// from another window is accepted and its drop received, and a group is popped out into a new
// popup window that takes every panel of the group over, ticket by ticket. What the view must show
// (busy, a failed or uncertain move, a popup that did not open) goes to `onState`.
import { shallowReactive } from 'vue'
import type { DockviewApi, IDockviewGroupPanel } from 'dockview-vue'
import { i18n } from '@/i18n'
import type { PanelTransferTicket } from '@/shared/events.generated'
import { WindowService, type WindowOpenOptions } from '@/window/window-service'
import { buildPopupWindowShellLayout } from '@/window/window-openers'
import {
  DockviewTransferService,
  TRANSFER_TIMEOUT_MS,
  type DockviewTransferOptions,
  type TransferNotice,
} from './dockview_transfer_service'
import { PANEL_TRANSFER_MIME, parsePanelTransferTicket } from './transfer-ticket'

const LOG = '[DockviewTransfer]'

/** The message a view shows; null when none. */
export type TransferMessage =
  'moving' | 'moveFailed' | 'moveUncertain' | 'popupWaiting' | 'popupOpenFailed'

/** How long a popup may take to start its take-over before the opener says that it waits. */
export const POPUP_WAITING_NOTICE_MS = 1_000

export interface PanelTransferViewState {
  busy: boolean
  message: TransferMessage | null
}

/** What a new popup's layout carries for the window to take its panels over. */
export interface PopupTransfer {
  tickets: PanelTransferTicket[]
  activePanelId: string | null
}

export interface InstallPanelTransferOptions extends Omit<
  DockviewTransferOptions,
  'api' | 'notify'
> {
  onState?: (state: PanelTransferViewState) => void
  /** The layout the view was restored from: a popup's carries the panels it is to take over. */
  restoredLayout?: unknown
  /** The opener's linked group, which a popup joins when popups are linked automatically. */
  linkedGroupId?: () => string | null | undefined
  openWindow?: (options: WindowOpenOptions) => Promise<string>
  now?: () => number
}

export interface PanelTransferInstallation {
  readonly service: DockviewTransferService
  /** Opens a popup with the group's panels; resolves once they are handed over or it failed. */
  popOutGroup(group: IDockviewGroupPanel): Promise<void>
  /** Closes the message shown. */
  dismiss(): void
  dispose(): void
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function dataTransferOf(event: { nativeEvent: Event }): DataTransfer | null {
  const native = event.nativeEvent as Partial<DragEvent>
  return native.dataTransfer ?? null
}

/** The popup transfer a layout carries, read as outside input. */
export function readPopupTransfer(layout: unknown): PopupTransfer | null {
  if (!isObject(layout) || !isObject(layout.popupTransfer)) return null
  const { tickets, activePanelId } = layout.popupTransfer
  if (!Array.isArray(tickets)) return null
  const read = tickets
    .map((ticket) => parsePanelTransferTicket(JSON.stringify(ticket)))
    .filter((ticket): ticket is PanelTransferTicket => ticket !== null)
  return { tickets: read, activePanelId: typeof activePanelId === 'string' ? activePanelId : null }
}

// The serialized group of a layout by id, wherever the group stands.
function groupViews(layout: Record<string, unknown>, groupId: string): string[] {
  const found: string[] = []
  const visit = (node: unknown): void => {
    if (!isObject(node)) return
    if (node.type === 'leaf' && isObject(node.data) && node.data.id === groupId) {
      if (Array.isArray(node.data.views)) found.push(...(node.data.views as string[]))
      return
    }
    if (Array.isArray(node.data)) node.data.forEach(visit)
  }
  visit(isObject(layout.grid) ? layout.grid.root : undefined)
  for (const member of ['floatingGroups', 'popoutGroups']) {
    const holders = layout[member]
    if (!Array.isArray(holders)) continue
    for (const holder of holders) {
      if (isObject(holder) && isObject(holder.data) && holder.data.id === groupId) {
        if (Array.isArray(holder.data.views)) found.push(...(holder.data.views as string[]))
      }
    }
  }
  return found
}

// Reactive: the headers of a restored layout's groups are drawn before the view's wiring is
// installed, and their pop-out must show up once it is.
const installations = shallowReactive(new WeakMap<DockviewApi, PanelTransferInstallation>())

/** The transfer wiring of a dock view, for its group headers' pop-out. */
export function panelTransferOf(api: DockviewApi): PanelTransferInstallation | undefined {
  return installations.get(api)
}

export function installPanelTransfer(
  api: DockviewApi,
  options: InstallPanelTransferOptions,
): PanelTransferInstallation {
  const state: PanelTransferViewState = { busy: false, message: null }
  const publish = (change: Partial<PanelTransferViewState>): void => {
    Object.assign(state, change)
    options.onState?.({ ...state })
  }
  // The generation of a popped-out group's tickets while the move waits for the popup's first
  // request, and what ends that wait.
  let awaitedPopup: { generation: number; begun: () => void } | undefined
  const onNotice = (notice: TransferNotice): void => {
    if (notice.kind === 'requested') {
      if (awaitedPopup?.generation === notice.uiGeneration) awaitedPopup.begun()
    } else if (notice.kind === 'busy') {
      publish(
        notice.busy
          ? { busy: true, message: 'moving' }
          : { busy: false, message: state.message === 'moving' ? null : state.message },
      )
    } else if (notice.kind === 'failed') {
      publish({ message: notice.uncertain ? 'moveUncertain' : 'moveFailed' })
    }
  }
  const service = new DockviewTransferService({ ...options, api, notify: onNotice })
  const closing = options.isClosing ?? (() => false)
  const current = options.isCurrent ?? (() => true)
  let poppingOut = false
  let disposed = false

  const subscriptions = [
    api.onWillDragPanel((event) => {
      const transfer = dataTransferOf(event)
      const ticket = service.issue(event.panel.id)
      if (ticket === null || transfer === null) {
        event.nativeEvent.preventDefault()
        return
      }
      transfer.setData(PANEL_TRANSFER_MIME, JSON.stringify(ticket))
    }),
    api.onUnhandledDragOver((event) => {
      const types = dataTransferOf(event)?.types ?? []
      if (!Array.from(types).includes(PANEL_TRANSFER_MIME)) return
      if (current() && !service.receiving && !closing()) event.accept()
    }),
    api.onDidDrop((event) => {
      const ticket = parsePanelTransferTicket(dataTransferOf(event)?.getData(PANEL_TRANSFER_MIME))
      if (ticket === null || ticket.windowLabel === service.windowLabel) return
      const drop = { position: event.position, ...(event.group ? { group: event.group } : {}) }
      void service.receive(ticket, drop).catch(() => {})
    }),
  ]

  // A new popup takes its opener's panels over one after another, each into its active group,
  // and finally shows the panel that was active in the opener's group.
  async function takeOverPopupPanels(transfer: PopupTransfer): Promise<void> {
    let active: string | null = null
    for (const ticket of transfer.tickets) {
      if (disposed) return
      const group = api.activeGroup
      try {
        const id = await service.receive(ticket, {
          position: 'center',
          ...(group ? { group } : {}),
        })
        if (id !== null && ticket.panelId === transfer.activePanelId) active = id
      } catch {
        // Shown by the view; the next ticket is still tried.
      }
    }
    if (active !== null) api.getPanel(active)?.api.setActive()
  }

  const started = service.start()
  void started.then(() => {
    const transfer = readPopupTransfer(options.restoredLayout)
    if (transfer !== null && !disposed && service.registered) return takeOverPopupPanels(transfer)
  })

  // After the popup's window opened: says that the move waits once the popup has not asked for
  // a panel within a moment, and that it did not open when its tickets no longer serve.
  async function waitForTakeOver(
    begun: Promise<'begun'>,
    limit: Promise<'timeout'>,
    timedOut: () => void,
  ): Promise<void> {
    let noticeTimer: ReturnType<typeof setTimeout> | undefined
    const notice = new Promise<'notice'>((resolve) => {
      noticeTimer = setTimeout(() => resolve('notice'), POPUP_WAITING_NOTICE_MS)
    })
    try {
      let outcome = await Promise.race([begun, limit, notice])
      if (outcome === 'notice' && !disposed) {
        publish({ message: 'popupWaiting' })
        outcome = await Promise.race([begun, limit])
      }
      if (disposed) return
      if (outcome === 'timeout') timedOut()
      else if (state.message === 'popupWaiting') publish({ message: null })
    } finally {
      clearTimeout(noticeTimer)
      awaitedPopup = undefined
    }
  }

  async function popOutGroup(group: IDockviewGroupPanel): Promise<void> {
    if (poppingOut || disposed) return
    poppingOut = true
    try {
      // The header offers the pop-out as soon as the view is wired, before the back end has
      // answered its registration: a click in between waits for that answer instead of being
      // dropped (a refused registration is shown by the view, and issues no tickets below).
      await started
      if (disposed) return
      const layout = api.toJSON() as unknown as Record<string, unknown>
      const panels = isObject(layout.panels) ? layout.panels : {}
      const ids = groupViews(layout, group.id).filter((id) => id in panels)
      if (ids.length === 0) return
      const tickets = service.issuePanels(ids)
      if (tickets === null) return
      // The group's layout once its panels are out of it: nothing the popup restores by itself;
      // the panels arrive through their tickets.
      const grid = isObject(layout.grid)
        ? { ...layout.grid, root: { type: 'branch', size: 0, data: [] } }
        : undefined
      const groupLayout = { ...(grid ? { grid } : {}), panels: {} }
      const now = (options.now ?? Date.now)()
      const label = `popup-${group.id}-${now}`
      const activePanelId = group.activePanel?.id ?? null
      const request: WindowOpenOptions = {
        label,
        // The window's title bar names what it shows, as the group's tab did.
        title: group.activePanel?.title || i18n.global.t('dockview.popupTitle'),
        url: `/popup?layoutKey=${encodeURIComponent(group.id)}`,
        parentWindow: service.windowLabel,
        dockviewLayouts: {
          [group.id]: { ...groupLayout, popupTransfer: { tickets, activePanelId } },
        },
        windowShellLayout: buildPopupWindowShellLayout(options.linkedGroupId?.() ?? null),
        persistWorkspace: true,
      }
      const open = options.openWindow ?? ((o: WindowOpenOptions) => WindowService.openWindow(o))
      let timer: ReturnType<typeof setTimeout> | undefined
      const limit = new Promise<'timeout'>((resolve) => {
        timer = setTimeout(() => resolve('timeout'), TRANSFER_TIMEOUT_MS)
      })
      const timedOut = (): void => {
        console.warn(`${LOG} popup open timed out`, {
          stage: 'open',
          opener: service.windowLabel,
          label,
        })
        publish({ message: 'popupOpenFailed' })
      }
      // The popup's page may start well after its window is there (in the headless shell, once a
      // person opens the address printed for it): the move stays pending until the popup asks for
      // the first panel, as long as its tickets serve, and the view says that it waits.
      const begun = new Promise<'begun'>((resolve) => {
        awaitedPopup = { generation: tickets[0]!.uiGeneration, begun: () => resolve('begun') }
      })
      let opened = false
      try {
        const outcome = await Promise.race([open(request), limit, begun])
        opened = outcome !== 'timeout'
        if (!opened) timedOut()
      } catch (failure) {
        console.error('[RightAction] Failed to popup:', failure)
      }
      if (opened) {
        void waitForTakeOver(begun, limit, timedOut).finally(() => clearTimeout(timer))
      } else {
        awaitedPopup = undefined
        clearTimeout(timer)
      }
    } finally {
      poppingOut = false
    }
  }

  const installation: PanelTransferInstallation = {
    service,
    popOutGroup,
    dismiss: () => publish({ message: null }),
    dispose: () => {
      disposed = true
      installations.delete(api)
      for (const subscription of subscriptions) subscription.dispose()
      service.dispose()
    },
  }
  installations.set(api, installation)
  return installation
}
