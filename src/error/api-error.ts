// Recognising and localising the error records that commands, events and stored records carry.
// The back end sends English texts; the localisation tree under "errors" gives each code and key
// its title and message in the user's language, filled from the record's fields.

import { i18n } from '@/i18n'
import type { ApiError } from '@/shared/events.generated'

/** A record turned into the texts the user sees. */
export interface LocalizedApiError {
  title: string
  content: string
}

const CODES_ROOT = 'errors.codes.'
const FIELDS_ROOT = 'errors.fields.'
// The order values a refusal may name ("OpenClose", as the worker writes a variant), by the table
// of their labels.
const ORDER_VALUE_ROOTS: Readonly<Record<string, string>> = {
  order_type: 'orderValues.orderTypes.',
  open_close: 'orderValues.openClose.',
  hedge_flag: 'orderValues.hedgeFlags.',
}
const ACTIONS_ROOT = 'errors.actions.'
const TITLE_WITH_CODE = 'errors.titleWithCode'
const UNKNOWN_CODE = 'UNKNOWN'

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

function isOptionalString(value: unknown): boolean {
  return value === undefined || value === null || typeof value === 'string'
}

/**
 * True when the value has the shape of an error record: string code and message, an action that
 * is present (null or a string), an optional key and an optional list of string key/value pairs.
 */
export function isApiError(value: unknown): value is ApiError {
  if (!isRecord(value)) return false
  if (typeof value.errorCode !== 'string' || typeof value.errorMsg !== 'string') return false
  // The back end always writes the action, as null when there is none; a missing member means
  // the object is something else that happens to have a code and a message.
  if (value.errorAction !== null && typeof value.errorAction !== 'string') return false
  if (!isOptionalString(value.errorKey)) return false
  const fields = value.errorFields
  if (fields === undefined) return true
  return (
    Array.isArray(fields) &&
    fields.every(
      (field: unknown) =>
        isRecord(field) && typeof field.key === 'string' && typeof field.value === 'string',
    )
  )
}

/**
 * True when the record says that its operation may or may not have taken effect, so the user
 * must reconcile before acting again rather than retry.
 */
export function isUnknownOutcome(error: ApiError | null | undefined): boolean {
  if (!isRecord(error) || !Array.isArray(error.errorFields)) return false
  return error.errorFields.some(
    (field: unknown) =>
      isRecord(field) && field.key === 'operation_outcome' && field.value === 'unknown',
  )
}

// Field values by key; a later field with the same key wins. Records reach this function from
// untyped sources (events, stored records, rejected calls), so anything malformed is skipped.
function fieldValues(fields: unknown): Record<string, string> {
  const values = new Map<string, string>()
  if (Array.isArray(fields)) {
    for (const field of fields as unknown[]) {
      if (isRecord(field) && typeof field.key === 'string' && typeof field.value === 'string') {
        values.set(field.key, field.value)
      }
    }
  }
  // fromEntries defines own properties, so a field named "__proto__" stays a plain value.
  return Object.fromEntries(values)
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined
}

function isChineseLocale(locale: string): boolean {
  return /^zh/i.test(locale)
}

// The placeholder names of the back end's English templates.
const MESSAGE_PLACEHOLDERS = new Set([
  'detail',
  'theme',
  'user_id',
  'window_id',
  'worker',
  'env',
  'error_code',
  'error_message',
  'action_message',
])

/**
 * The back end's English message as the user reads it. A record keeps the placeholders that no
 * field filled; shown, each takes the value of the field it names, or goes with the separator
 * before it ("Failed to process order event: {detail}" reads "Failed to process order event", and
 * a parenthesised part left with nothing after its colon goes whole). Other braces are text.
 */
export function shownErrorMessage(message: string, values: Record<string, string>): string {
  let out = ''
  let from = 0
  for (;;) {
    const open = message.indexOf('{', from)
    const close = open < 0 ? -1 : message.indexOf('}', open)
    if (close < 0) break
    const name = message.slice(open + 1, close)
    out += message.slice(from, open)
    if (!MESSAGE_PLACEHOLDERS.has(name)) {
      out += '{'
      from = open + 1
      continue
    }
    from = close + 1
    if (Object.hasOwn(values, name)) {
      out += values[name]
      continue
    }
    const paren = out.lastIndexOf('(')
    if (message[from] === ')' && out.endsWith(': ') && paren >= 0 && !out.includes(')', paren)) {
      out = out.slice(0, paren > 0 && out[paren - 1] === ' ' ? paren - 1 : paren)
      from += 1
    } else if (out.endsWith(': ')) {
      out = out.slice(0, -2)
    } else if (out.endsWith(' ')) {
      out = out.slice(0, -1)
    }
  }
  return out + message.slice(from)
}

/** Turns a record into a localised title and content in the current language. */
export function localizeApiError(error: ApiError): LocalizedApiError {
  const record: Record<string, unknown> = isRecord(error) ? error : {}
  const { t, te } = i18n.global
  const locale = i18n.global.locale.value
  const has = (path: string): boolean => te(path, locale)

  const values = fieldValues(record.errorFields)
  // A refusal of an order's parameters names the request member it refused: the trader reads
  // the field as the order entry labels it.
  const member = values.field
  if (member !== undefined && has(`${FIELDS_ROOT}${member}`))
    values.field = t(`${FIELDS_ROOT}${member}`)
  // A refused order value reads as the order entry labels it.
  for (const [key, root] of Object.entries(ORDER_VALUE_ROOTS)) {
    const given = values[key]
    if (given === undefined) continue
    const value = given.replace(/(?<=[a-z0-9])(?=[A-Z])/g, '_').toLowerCase()
    if (/^[a-z_]+$/.test(value) && has(`${root}${value}`)) values[key] = t(`${root}${value}`)
  }
  const code = (text(record.errorCode) ?? '').trim().toUpperCase()
  const rawKey = text(record.errorKey)
  const explicitKey = rawKey?.trim() || undefined
  const message = text(record.errorMsg) ?? ''
  const candidate = explicitKey ?? code

  const titlePath = `${CODES_ROOT}${candidate}.title`
  const title =
    candidate !== '' && has(titlePath)
      ? t(titlePath, values)
      : t(TITLE_WITH_CODE, { code: code === '' ? UNKNOWN_CODE : code })

  // Without a key the back end chose its own English message on purpose: show it as it came,
  // its placeholders filled.
  let content = shownErrorMessage(message, values)
  if (rawKey !== undefined) {
    const messagePath = `${CODES_ROOT}${candidate}.message`
    // A text that counts something ("1 row … | {count} rows …") takes its form from the count.
    const count = /^\d+$/.test(values.count ?? '') ? Number(values.count) : undefined
    if (candidate !== '' && has(messagePath))
      content = count === undefined ? t(messagePath, values) : t(messagePath, values, count)
  }

  const rawAction = text(record.errorAction)
  const action = (rawAction ?? '').trim().toUpperCase()
  if (rawAction !== undefined && action !== '') {
    const actionPath = `${ACTIONS_ROOT}${action}`
    const actionText = has(actionPath) ? t(actionPath) : rawAction
    content = isChineseLocale(locale) ? `${content}（${actionText}）` : `${content} (${actionText})`
  }

  return { title, content }
}

/**
 * The texts of anything a command's reply was refused with: an error record as
 * `localizeApiError` gives them; a plain text (the command frame's own refusals, "Command … not
 * found", "invalid args …") or a failure with a message shown as it came under a title that says
 * the request failed; anything without a text of its own under the unknown code.
 */
export function localizeRefusal(refusal: unknown): LocalizedApiError {
  if (isRecord(refusal) && typeof refusal.errorCode === 'string')
    return localizeApiError(refusal as unknown as ApiError)
  const said =
    typeof refusal === 'string'
      ? refusal
      : refusal instanceof Error
        ? refusal.message
        : isRecord(refusal) && typeof refusal.message === 'string'
          ? refusal.message
          : ''
  if (said.trim() === '') return localizeApiError({} as ApiError)
  return { title: i18n.global.t('errors.requestFailed'), content: said }
}
