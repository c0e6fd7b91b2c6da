// A shell bridge whose commands the test answers: every invocation is kept with its arguments and
// stays open until the test answers or refuses it, unless an automatic answer is set for its name.
import type { ShellBridge } from '@/shell'

export interface ScriptedCall {
  cmd: string
  args: unknown
  answer(result: unknown): void
  refuse(error: unknown): void
  settled: boolean
}

export interface ScriptedBridge {
  calls: ScriptedCall[]
  /** Automatic answers by command name: the result for the call's arguments, or throw to refuse. */
  answers: Map<string, (args: unknown) => unknown>
  /** The calls of one command, in order. */
  of(cmd: string): ScriptedCall[]
  /** The still open calls of one command, in order. */
  open(cmd: string): ScriptedCall[]
}

export function installScriptedBridge(label = 'main'): ScriptedBridge {
  const calls: ScriptedCall[] = []
  const answers = new Map<string, (args: unknown) => unknown>()
  const invoke = (cmd: string, args?: unknown): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call: ScriptedCall = {
        cmd,
        args,
        settled: false,
        answer(result) {
          call.settled = true
          resolve({ result })
        },
        refuse(error) {
          call.settled = true
          reject(error)
        },
      }
      calls.push(call)
      const automatic = answers.get(cmd)
      if (!automatic) return
      try {
        call.answer(automatic(args))
      } catch (error) {
        call.refuse(error)
      }
    })
  const bridge: ShellBridge = {
    metadata: { currentWindow: { label } },
    invoke: invoke as ShellBridge['invoke'],
    listen: () => () => {},
  }
  window.__OZMIRA_SHELL__ = bridge
  return {
    calls,
    answers,
    of: (cmd) => calls.filter((call) => call.cmd === cmd),
    open: (cmd) => calls.filter((call) => call.cmd === cmd && !call.settled),
  }
}
