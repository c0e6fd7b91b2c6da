// A dock view's transfer wiring with the page's savers and a bare docking library instance,
// bundled from their sources for the page tests: exposed as `window.__transfer`.
import { createDockview } from 'dockview-core'
import { LayoutSaveQueue } from '@/application/workspace/layout-save-queue'
import { PanelStateStore } from '@/application/workspace/panel-state-store'
import { DockviewTransferService } from '@/dockview/transfer/dockview_transfer_service'
import { installPanelTransfer } from '@/dockview/transfer/install-panel-transfer'
import { PANEL_TRANSFER_MIME } from '@/dockview/transfer/transfer-ticket'
import { WindowService } from '@/window/window-service'
;(window as unknown as Record<string, unknown>).__transfer = {
  createDockview,
  DockviewTransferService,
  installPanelTransfer,
  LayoutSaveQueue,
  PanelStateStore,
  PANEL_TRANSFER_MIME,
  WindowService,
}
