// The page's one order service: commands through the page's command layer, audit entries appended
// without being waited for, confirmation through the component library's dialog. Until the user's
// confirmation settings reach the page, every new order, amendment and cancel is confirmed.
import { invokeCommand } from '@/api'
import { elementConfirmDialog } from './confirm-dialog'
import { OrderService } from './order-service'

let service: OrderService | undefined

export function pageOrderService(): OrderService {
  service ??= new OrderService({
    invoke: invokeCommand,
    audit: {
      append: (event) => invokeCommand('append_order_audit_event', { event }, { silent: true }),
    },
    settings: () => ({
      confirm_order_add_actions: true,
      confirm_order_amend_actions: true,
      confirm_order_cancel_actions: true,
    }),
    confirm: elementConfirmDialog,
  })
  return service
}
