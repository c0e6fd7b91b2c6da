export * from './order-service'
export * from './reconcile-action'
export { elementConfirmDialog } from './confirm-dialog'
export { pageOrderService } from './page-order-service'
