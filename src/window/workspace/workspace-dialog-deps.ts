// The workspace dialog's neighbours in a real page: the workspace commands, the window's own
// savers, the confirmation question, the page's session and its reload.
import { ElMessageBox } from 'element-plus'
import 'element-plus/theme-chalk/el-message-box.css'
import { workspaceService } from '@/application/workspace/workspace-service'
import { setSessionWorkspaceId } from '@/bootstrap/window'
import { showApiError } from '@/error/show-api-error'
import { i18n } from '@/i18n'
import type { WorkspaceDialogDeps } from './workspace-dialog-controller'

async function confirmWorkspaceAction(message: string): Promise<boolean> {
  const t = i18n.global.t
  try {
    await ElMessageBox.confirm(message, t('workspaceDialog.confirmTitle'), {
      confirmButtonText: t('workspaceDialog.confirmOk'),
      cancelButtonText: t('workspaceDialog.cancel'),
      type: 'warning',
      dangerouslyUseHTMLString: false,
      // Closing the question any other way is a Cancel.
      distinguishCancelAndClose: false,
    })
    return true
  } catch {
    return false
  }
}

/** The dialog's neighbours, given the window's own layout and shell savers. */
export function pageWorkspaceDialogDeps(savers: {
  saveLayout: () => Promise<void>
  flushShellState: () => Promise<void>
}): WorkspaceDialogDeps {
  return {
    list: () => workspaceService.list(),
    create: (id) => workspaceService.create(id),
    rename: (id, newId) => workspaceService.rename(id, newId),
    delete: (id) => workspaceService.delete(id),
    switch: (id) => workspaceService.switch(id),
    reset: (id) => workspaceService.reset(id),
    resetAll: () => workspaceService.resetAll(),
    saveLayout: savers.saveLayout,
    flushShellState: savers.flushShellState,
    confirm: confirmWorkspaceAction,
    storeWorkspaceId: setSessionWorkspaceId,
    reload: () => window.location.reload(),
    showError: showApiError,
  }
}
