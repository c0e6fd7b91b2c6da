// The order confirmation dialog, shown with the component library's stand-alone message box so
// the order service can ask from outside any component.

import { ElMessageBox } from 'element-plus'
import 'element-plus/theme-chalk/el-message-box.css'
import 'element-plus/theme-chalk/el-button.css'
import 'element-plus/theme-chalk/el-overlay.css'
import type { OrderConfirmDialog, OrderConfirmationRequest } from './order-service'

function detailText(request: OrderConfirmationRequest): string {
  const details = request.details
  const lines = [request.message]
  if (details?.text) lines.push(details.text)
  for (const row of details?.rows ?? []) lines.push(`${row.label}: ${row.value}`)
  return lines.join('\n')
}

/** Confirms with Element Plus; true when the user pressed the confirm button. */
export const elementConfirmDialog: OrderConfirmDialog = async (request) => {
  try {
    await ElMessageBox.confirm(detailText(request), request.title, {
      confirmButtonText: request.confirmText,
      cancelButtonText: request.cancelText,
      type: 'warning',
      // Plain text: order details carry broker and user texts, never to be read as HTML.
      dangerouslyUseHTMLString: false,
    })
    return true
  } catch {
    return false
  }
}
