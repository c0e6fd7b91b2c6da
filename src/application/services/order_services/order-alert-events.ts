// The back end's order alerts as the page reads them: the snapshot command and the pushed changes
// of single alerts.
import { invokeCommand, listenAppEvent, type ResponseOptions } from '@/api'
import type { OrderAlertSnapshot, OrderAlertWithSeq, WsEvent } from '@/shared/events.generated'

export const ORDER_ALERT_TOPIC = 'trade:order-alerts'

export const OrderAlertService = {
  /** The snapshot; with `silent`, a refusal is not shown (the caller says it its own way). */
  loadOrderAlertSnapshot: (options: ResponseOptions = {}): Promise<OrderAlertSnapshot> =>
    invokeCommand<'order_alert_snapshot', OrderAlertSnapshot>('order_alert_snapshot', {}, options),
}

export const OrderAlertEvents = {
  /** Each pushed change of an alert; the returned function stops (none outside the program). */
  alerts: (handler: (alert: OrderAlertWithSeq) => void): (() => void) =>
    listenAppEvent<WsEvent | undefined>(ORDER_ALERT_TOPIC, (payload) => {
      if (payload?.kind === 'trade-order-alert-update') handler(payload.alert)
    }) ?? (() => {}),
}
