// The page's one order service: commands through the page's command layer, audit entries appended
// without being waited for, confirmation through the component library's dialog where the user's
// confirmation settings (the window's settings store, as every window keeps them current) ask
// for it.
import { invokeCommand } from '@/api'
import { useAppSettingsStore } from '@/state/settings/app-settings-store'
import { elementConfirmDialog } from './confirm-dialog'
import { OrderService } from './order-service'

let service: OrderService | undefined

export function pageOrderService(): OrderService {
  service ??= new OrderService({
    invoke: invokeCommand,
    audit: {
      append: (event) => invokeCommand('append_order_audit_event', { event }, { silent: true }),
    },
    settings: () => {
      const settings = useAppSettingsStore()
      return {
        confirm_order_add_actions: settings.confirmOrderAddActions,
        confirm_order_amend_actions: settings.confirmOrderAmendActions,
        confirm_order_cancel_actions: settings.confirmOrderCancelActions,
      }
    },
    confirm: elementConfirmDialog,
  })
  return service
}
