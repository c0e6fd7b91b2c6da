// The one way the page invokes a command of the back end. Names and argument keys are checked
// against the program's own table of commands (`COMMANDS`, generated from it), so a command the
// back end does not have, a missing required argument or an argument under a name the command does
// not read fails the type check instead of the call.

import type { ApiResult, COMMANDS } from '@/shared/events.generated'
import { invoke } from '@/shell'
import { handleApiResponse, type ResponseOptions } from './handle-api-response'

/** Every command the back end serves. */
export type CommandName = keyof typeof COMMANDS

type ArgumentKey<N extends CommandName> = (typeof COMMANDS)[N]['args'][number]
type RequiredKey<K> = K extends `${string}?` ? never : K
type OptionalKey<K> = K extends `${infer Name}?` ? Name : never
type TakesRawBody<N extends CommandName> = (typeof COMMANDS)[N] extends { raw: true } ? true : false

/** The arguments of a command: its keys, the optional ones marked, and nothing else. */
export type CommandArgs<N extends CommandName> =
  TakesRawBody<N> extends true
    ? ArrayBuffer | ArrayBufferView | Blob
    : [ArgumentKey<N>] extends [never]
      ? Record<string, never>
      : { [K in RequiredKey<ArgumentKey<N>>]: unknown } & {
          [K in OptionalKey<ArgumentKey<N>>]?: unknown
        }

export interface InvokeCommandOptions extends ResponseOptions {
  /** Request headers, for a command that takes a raw body. */
  headers?: Record<string, string>
}

type InvokeCommandRest<N extends CommandName> =
  TakesRawBody<N> extends true
    ? [args: CommandArgs<N>, options?: InvokeCommandOptions]
    : [RequiredKey<ArgumentKey<N>>] extends [never]
      ? [args?: CommandArgs<N>, options?: InvokeCommandOptions]
      : [args: CommandArgs<N>, options?: InvokeCommandOptions]

/**
 * Invokes a command and reads its reply through `handleApiResponse`: the result, or the refusal
 * thrown (and shown, unless `silent`). `T` is the result the caller expects.
 */
export function invokeCommand<N extends CommandName, T = unknown>(
  name: N,
  ...[args, options]: InvokeCommandRest<N>
): Promise<T> {
  const headers = options?.headers
  const reply =
    headers === undefined
      ? invoke<ApiResult<T>>(name, args ?? {})
      : invoke<ApiResult<T>>(name, args ?? {}, { headers })
  return handleApiResponse(reply, { silent: options?.silent })
}
