// A stand-in for the desktop program's bridge in front-end tests: it keeps every command the page
// invokes, lets the test answer or refuse each one when it chooses (or at once, by a rule), and
// pushes events to the page's listeners.

import type { ShellBridge, ShellConnectionChange, ShellEvent } from '@/shell'

export interface RecordedCommand {
  cmd: string
  args: unknown
  options?: { headers?: Record<string, string> }
  settled: boolean
  resolve(result: unknown): void
  reject(error: unknown): void
}

type Handler = (event: ShellEvent<unknown>) => void
type Rule = (args: unknown) => unknown

/** A channel the page hands to a command; a test delivers the back end's records by `onmessage`. */
export class FakeShellChannel {
  closed = false
  constructor(public onmessage: (payload: unknown) => void = () => {}) {}
  close(): void {
    this.closed = true
  }
}

export class FakeShellBridge implements ShellBridge {
  readonly metadata = { currentWindow: { label: 'main' } }
  readonly Channel = FakeShellChannel
  readonly commands: RecordedCommand[] = []
  readonly #listeners = new Map<string, Set<Handler>>()
  readonly #connectionHandlers = new Set<(change: ShellConnectionChange) => void>()
  readonly #rules = new Map<string, Rule>()
  // Commands answered with their bare value, as the shell's own plug-ins answer ("plugin:app|…").
  readonly #raw = new Set<string>()

  invoke<T = unknown>(
    cmd: string,
    args?: unknown,
    options?: { headers?: Record<string, string> },
  ): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const command: RecordedCommand = {
        cmd,
        args,
        options,
        settled: false,
        resolve: (result) => {
          command.settled = true
          resolve((this.#raw.has(cmd) ? result : { result }) as T)
        },
        reject: (error) => {
          command.settled = true
          reject(error)
        },
      }
      this.commands.push(command)
      const rule = this.#rules.get(cmd)
      if (rule === undefined) return
      try {
        command.resolve(rule(args))
      } catch (error) {
        command.reject(error)
      }
    })
  }

  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): () => void {
    const handlers = this.#listeners.get(event) ?? new Set<Handler>()
    handlers.add(handler as Handler)
    this.#listeners.set(event, handlers)
    return () => handlers.delete(handler as Handler)
  }

  onConnection(handler: (change: ShellConnectionChange) => void): () => void {
    this.#connectionHandlers.add(handler)
    return () => this.#connectionHandlers.delete(handler)
  }

  /** Tells the page of a change of its channel, as the bridge does. */
  changeConnection(change: ShellConnectionChange): void {
    for (const handler of [...this.#connectionHandlers]) handler(change)
  }

  connectionHandlerCount(): number {
    return this.#connectionHandlers.size
  }

  /** Answers every later call of the command at once with the rule's result (or its throw). */
  answer(cmd: string, rule: Rule): void {
    this.#rules.set(cmd, rule)
  }

  /** As `answer`, for a shell plug-in's command: the result is not wrapped in an `ApiResult`. */
  answerRaw(cmd: string, rule: Rule): void {
    this.#raw.add(cmd)
    this.#rules.set(cmd, rule)
  }

  /** Later calls of the command, answered or not, resolve bare (a plug-in's command). */
  markRaw(cmd: string): void {
    this.#raw.add(cmd)
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.#listeners.get(event) ?? [])]) handler({ event, payload })
  }

  listenerCount(event: string): number {
    return this.#listeners.get(event)?.size ?? 0
  }

  /** The calls of the command not answered yet, oldest first. */
  pending(cmd: string): RecordedCommand[] {
    return this.commands.filter((c) => c.cmd === cmd && !c.settled)
  }

  sent(cmd: string): RecordedCommand[] {
    return this.commands.filter((c) => c.cmd === cmd)
  }
}

export function installFakeShellBridge(): FakeShellBridge {
  const bridge = new FakeShellBridge()
  window.__OZMIRA_SHELL__ = bridge
  return bridge
}

export function removeFakeShellBridge(): void {
  delete window.__OZMIRA_SHELL__
}

/** The bytes of a raw body as the page handed it to the bridge: bytes as they are, a blob read. */
export async function bodyBytes(args: unknown): Promise<Uint8Array> {
  if (args instanceof Uint8Array) return args
  if (!(args instanceof Blob)) throw new Error(`no raw body: ${String(args)}`)
  // The test DOM's blobs give their bytes through a reader only.
  return new Promise<Uint8Array>((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer))
    reader.onerror = () => reject(reader.error)
    reader.readAsArrayBuffer(args)
  })
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve()
}
