// The one place through which the panels send order requests to the back end. Each side asks the
// user to confirm where the settings say so, records each attempt in the order audit trail before
// and after the command (a pending entry, then sent, failed or unresolved), and invokes
// `outright_order_ops` (with the instrument the panel showed, when it names one) or
// `strategy_order_ops`; a batch of new orders is confirmed once, and the rows an order import
// rejects are recorded beside them. Its reconcile entry invokes `reconcile_order_amendment`.

import type {
  ContractSelection,
  OrderAuditEventInput,
  OutrightOrderRequest,
  StrategyOrderRequest,
} from '@/shared/events.generated'
import type { invokeCommand } from '@/api'
import { outrightOrderArgs } from '@/application/orders/contract-selection'
import {
  buildOrderImportRejectionAuditEvent,
  buildOutrightOrderRequestAuditEvent,
  buildStrategyOrderRequestAuditEvent,
  withAuditStatus,
  type OrderAuditRequestContext,
  type OrderImportRejectionAuditContext,
} from '@/application/orders/order-audit-events'

/** Where audit entries go; the audit store implements it. */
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

export interface SendStrategyOrderOptions {
  skipConfirmation?: boolean
  confirmation?: OrderConfirmationDetails
  /** Where the request came from, for the audit trail; the request's own members come first. */
  auditContext?: OrderAuditRequestContext
  /**
   * Asked at the time the user confirmed (or at once without a dialog): false sends and records
   * nothing, as for a declined dialog (an algorithm order whose end has passed meanwhile).
   */
  sendable?: (confirmedAtMs: number) => boolean
  /**
   * The command's failure is not shown: the caller shows what became of the request (a batch
   * that reports its failed sends together).
   */
  quiet?: boolean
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

/** The kind an outright request is confirmed as. */
export function outrightConfirmationKind(request: OutrightOrderRequest): OrderConfirmationKind {
  return request.action.action_type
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

export class OrderService {
  private readonly deps: OrderServiceDeps

  constructor(deps: OrderServiceDeps) {
    this.deps = deps
  }

  private now(): number {
    return (this.deps.now ?? Date.now)()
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

  // Asks where the settings (or the caller) say so; false when the user declined.
  private async confirmed(
    kind: OrderConfirmationKind | null,
    options: SendStrategyOrderOptions,
  ): Promise<boolean> {
    if (options.skipConfirmation || kind === null) return true
    const details = options.confirmation
    if (!details?.force && !settingFor(kind, this.deps.settings())) return true
    const texts = CONFIRM_TEXTS[kind]
    const count = details?.count ?? 1
    const message =
      count <= 1
        ? texts.message
        : kind === 'cancel'
          ? `Cancel ${count} selected orders?`
          : kind === 'add'
            ? `Submit ${count} new orders?`
            : texts.message
    return this.deps.confirm({
      kind,
      title: texts.title,
      message,
      confirmText: 'Confirm',
      cancelText: 'Cancel',
      details,
    })
  }

  /**
   * Sends an outright order request with the instrument the panel showed (none: the argument is
   * left out): confirmed where the settings say so (a declined dialog sends and records nothing),
   * audited as pending, invoked, then audited as sent, failed or unresolved. The command's answer
   * is returned and its error passed on.
   */
  async sendOutrightOrderRequest(
    request: OutrightOrderRequest,
    instrument: ContractSelection | undefined,
    options: SendStrategyOrderOptions = {},
  ): Promise<string | undefined> {
    if (!(await this.confirmed(outrightConfirmationKind(request), options))) return undefined
    if (options.sendable && !options.sendable(this.now())) return undefined
    const pending = buildOutrightOrderRequestAuditEvent(request, options.auditContext, this.now())
    this.appendAudit(pending)
    let answer: string
    try {
      const args = outrightOrderArgs(request, instrument)
      answer = await (options.quiet
        ? this.deps.invoke<'outright_order_ops', string>('outright_order_ops', args, {
            silent: true,
          })
        : this.deps.invoke<'outright_order_ops', string>('outright_order_ops', args))
    } catch (failure) {
      this.appendAudit(withAuditStatus(pending, { failure }, this.now()))
      throw failure
    }
    this.appendAudit(withAuditStatus(pending, 'sent', this.now()))
    return answer
  }

  /**
   * Asks once for a batch of `count` new orders, where the settings ask for new orders (or with
   * `force`): true when they may go, each of them then sent with `skipConfirmation`.
   */
  confirmNewOrders(count: number, details: OrderConfirmationDetails = {}): Promise<boolean> {
    return this.confirmed('add', { confirmation: { ...details, count } })
  }

  /** Records a row that an order import rejected (its entry is never waited for). */
  recordImportRejection(context: OrderImportRejectionAuditContext): void {
    this.appendAudit(buildOrderImportRejectionAuditEvent(context, this.now()))
  }

  /** The pending audit entry of a strategy request, stamped with this service's clock. */
  strategyPendingEvent(
    request: StrategyOrderRequest,
    context: OrderAuditRequestContext = {},
  ): OrderAuditEventInput {
    return buildStrategyOrderRequestAuditEvent(request, context, this.now())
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
    if (!(await this.confirmed(strategyConfirmationKind(request), options))) return
    if (options.sendable && !options.sendable(this.now())) return
    const pending = this.strategyPendingEvent(request, options.auditContext)
    this.appendAudit(pending)
    try {
      const args = { orderRequest: request }
      await (options.quiet
        ? this.deps.invoke('strategy_order_ops', args, { silent: true })
        : this.deps.invoke('strategy_order_ops', args))
    } catch (failure) {
      this.appendAudit(withAuditStatus(pending, { failure }, this.now()))
      throw failure
    }
    this.appendAudit(withAuditStatus(pending, 'sent', this.now()))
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
