// The one place through which the panels send order requests to the back end. Its strategy side
// asks the user to confirm where the settings say so, records each attempt in the order audit
// trail before and after the command (a pending event, then sent, failed or unresolved), and
// invokes `strategy_order_ops`; its reconcile entry invokes `reconcile_order_amendment`.

import type {
  ApiError,
  OrderAuditEventInput,
  StrategyOrderRequest,
} from '@/shared/events.generated'
import type { invokeCommand } from '@/api'
import { isApiError, isUnknownOutcome } from '@/error'

/** Where audit events go; the audit store implements it. */
export interface OrderAuditSink {
  append(event: OrderAuditEventInput): Promise<unknown>
}

/** The three confirmation settings; the settings store implements it. */
export interface OrderConfirmationSettings {
  confirm_order_add_actions: boolean
  confirm_order_amend_actions: boolean
  confirm_order_cancel_actions: boolean
}

export interface OrderConfirmationRequest {
  kind: OrderConfirmationKind
  title: string
  message: string
  confirmText: string
  cancelText: string
  details?: OrderConfirmationDetails
}

/** What a confirmation dialog shows; true when the user confirmed. */
export type OrderConfirmDialog = (request: OrderConfirmationRequest) => Promise<boolean>

export type OrderConfirmationKind = 'add' | 'amend' | 'cancel'

/** Extra texts of the dialog; `force` asks even when the settings do not. */
export interface OrderConfirmationDetails {
  force?: boolean
  text?: string
  count?: number
  side?: string
  orderTypeLabel?: string
  rows?: { label: string; value: string }[]
}

/** Where a request came from, for the audit trail; the request's own members come first. */
export interface OrderAuditContext {
  connectionId?: string | null
  account?: string | null
  actorUserId?: string | null
  actorUsername?: string | null
  entryPoint?: string | null
  requestChannel?: string | null
  windowLabel?: string | null
  panelId?: string | null
  dockviewKey?: string | null
  mode?: string | null
  router?: string | null
  originalOrderId?: string | null
  relatedOrderId?: string | null
}

export interface SendStrategyOrderOptions {
  skipConfirmation?: boolean
  confirmation?: OrderConfirmationDetails
  auditContext?: OrderAuditContext
}

export interface OrderServiceDeps {
  /** `invokeCommand` in the page; a failure it shows is the command's own. */
  invoke: typeof invokeCommand
  audit: OrderAuditSink
  settings: () => OrderConfirmationSettings
  confirm: OrderConfirmDialog
  now?: () => number
}

const CONFIRM_TEXTS: Record<OrderConfirmationKind, { title: string; message: string }> = {
  add: { title: 'Confirm New Order', message: 'Submit this new order?' },
  amend: { title: 'Confirm Amend Order', message: 'Submit this order amend?' },
  cancel: { title: 'Confirm Cancel Order', message: 'Cancel this order?' },
}

/** The kind a strategy request is confirmed as; a pause or resume is never confirmed. */
export function strategyConfirmationKind(
  request: StrategyOrderRequest,
): OrderConfirmationKind | null {
  switch (request.action.action_type) {
    case 'add':
      return 'add'
    case 'amend':
      return 'amend'
    case 'control':
      return request.action.payload.action === 'cancel' ? 'cancel' : null
  }
}

function settingFor(kind: OrderConfirmationKind, settings: OrderConfirmationSettings): boolean {
  if (kind === 'add') return settings.confirm_order_add_actions
  if (kind === 'amend') return settings.confirm_order_amend_actions
  return settings.confirm_order_cancel_actions
}

/** The audit action of a strategy request: submit, amend, or the control verb ("control" when blank). */
export function strategyAuditAction(request: StrategyOrderRequest): string {
  const action = request.action
  if (action.action_type === 'add') return 'submit'
  if (action.action_type === 'amend') return 'amend'
  const verb = String(action.payload.action ?? '').trim()
  return verb === '' ? 'control' : verb
}

// The largest integer a page's numbers hold exactly; the counter stays below it.
const COUNTER_LIMIT = Number.MAX_SAFE_INTEGER

export class OrderService {
  private readonly deps: OrderServiceDeps
  private counter = 0

  constructor(deps: OrderServiceDeps) {
    this.deps = deps
  }

  private now(): number {
    return (this.deps.now ?? Date.now)()
  }

  private nextCounter(): number {
    this.counter = (this.counter + 1) % COUNTER_LIMIT
    return this.counter
  }

  private appendAudit(event: OrderAuditEventInput): void {
    // Never waited for and never in the way of the order: the trail is a record, not a gate.
    let appended: Promise<unknown>
    try {
      appended = this.deps.audit.append(event)
    } catch (failure) {
      appended = Promise.reject(failure)
    }
    appended.catch((failure: unknown) => {
      console.error('[OrderService] failed to append order audit event', failure)
    })
  }

  /** The pending audit event of a strategy request. */
  strategyPendingEvent(
    request: StrategyOrderRequest,
    context: OrderAuditContext = {},
  ): OrderAuditEventInput {
    const action = request.action
    const timestampMs = this.now()
    const add = action.action_type === 'add' ? action.payload : null
    const orderId = action.action_type === 'add' ? null : action.payload.order_id
    const clientOrderId = add ? add.client_order_id : null
    const correlationId = orderId || clientOrderId || null
    const auditAction = strategyAuditAction(request)
    const auditId = [
      'strategy',
      auditAction,
      correlationId ?? 'no-correlation',
      String(timestampMs),
      String(this.nextCounter()),
    ].join(':')
    const sized = action.action_type === 'control' ? null : action.payload
    return {
      auditId,
      connectionId: request.connection_id ?? context.connectionId ?? null,
      timestampMs,
      action: auditAction,
      status: 'pending',
      source: 'frontend',
      eventCategory: 'order',
      actorUserId: context.actorUserId ?? null,
      actorUsername: context.actorUsername ?? null,
      entryPoint: context.entryPoint ?? 'unknown',
      requestChannel: context.requestChannel ?? 'frontend_command',
      windowLabel: context.windowLabel ?? null,
      panelId: context.panelId ?? null,
      dockviewKey: context.dockviewKey ?? null,
      mode: context.mode ?? null,
      account: add ? add.trader_accounts.join(',') : (context.account ?? null),
      router: context.router ?? null,
      orderId: orderId ?? null,
      clientOrderId,
      originalOrderId: context.originalOrderId ?? null,
      relatedOrderId: context.relatedOrderId ?? null,
      symbol: add ? `STRATEGY\\${add.contract_name}\\${add.contract_date}` : null,
      side: add ? String(add.order_side) : null,
      orderType: add ? String(add.order_type) : null,
      qty: sized?.lots ?? null,
      price: sized?.price1 ?? null,
      errorCode: null,
      errorKey: null,
      error: null,
      message: null,
      correlationId,
    }
  }

  /**
   * Sends a strategy order request: confirmed where the settings say so (a declined dialog sends
   * and records nothing), audited as pending, invoked, then audited as sent, failed or
   * unresolved. The command's error is passed on.
   */
  async sendStrategyOrderRequest(
    request: StrategyOrderRequest,
    options: SendStrategyOrderOptions = {},
  ): Promise<void> {
    if (!options.skipConfirmation) {
      const kind = strategyConfirmationKind(request)
      const details = options.confirmation
      if (kind && (details?.force || settingFor(kind, this.deps.settings()))) {
        const texts = CONFIRM_TEXTS[kind]
        const count = details?.count ?? 1
        const message =
          kind === 'cancel' && count > 1 ? `Cancel ${count} selected orders?` : texts.message
        const confirmed = await this.deps.confirm({
          kind,
          title: texts.title,
          message,
          confirmText: 'Confirm',
          cancelText: 'Cancel',
          details,
        })
        if (!confirmed) return
      }
    }
    const pending = this.strategyPendingEvent(request, options.auditContext)
    this.appendAudit(pending)
    try {
      await this.deps.invoke('strategy_order_ops', { orderRequest: request })
    } catch (failure) {
      const apiError: ApiError | null = isApiError(failure) ? failure : null
      const status = apiError && isUnknownOutcome(apiError) ? 'unresolved' : 'failed'
      this.appendAudit({
        ...pending,
        auditId: `${pending.auditId}:${status}`,
        status,
        timestampMs: this.now(),
        error: apiError,
        errorCode: apiError?.errorCode ?? null,
        errorKey: apiError?.errorKey ?? null,
        message: apiError ? null : String(failure instanceof Error ? failure.message : failure),
      })
      throw failure
    }
    this.appendAudit({
      ...pending,
      auditId: `${pending.auditId}:sent`,
      status: 'sent',
      timestampMs: this.now(),
      error: null,
      errorCode: null,
      errorKey: null,
      message: null,
    })
  }

  /** Settles an amendment whose outcome is unknown; the command's answer. */
  reconcileAmendment(
    connectionId: string,
    account: string,
    clientOrderId: string,
  ): Promise<unknown> {
    return this.deps.invoke('reconcile_order_amendment', { connectionId, account, clientOrderId })
  }
}
