// The named broadcast channels between this window and the others of the program: a message
// posted on one reaches every other window's channel of the same name (never the sender's own).
// Each channel is opened once per window, on first use; outside a browser with BroadcastChannel
// they do nothing.

export const SETTINGS_CHANNELS = [
  'theme',
  'language',
  'ui-preferences',
  'close-confirm-settings',
  'interaction-settings',
  'order-confirm-settings',
  'order-alert-settings',
] as const
export type SettingsChannelName = (typeof SETTINGS_CHANNELS)[number]
export type ChannelName = SettingsChannelName | 'dockview-sync'

export interface WindowChannel {
  post(message: unknown): void
  /** Calls `receive` with each message another window posts; the returned function stops it. */
  subscribe(receive: (message: unknown) => void): () => void
}

const opened = new Map<ChannelName, WindowChannel>()

function open(name: ChannelName): WindowChannel {
  if (typeof BroadcastChannel === 'undefined') return { post: () => {}, subscribe: () => () => {} }
  const channel = new BroadcastChannel(name)
  const receivers = new Set<(message: unknown) => void>()
  channel.onmessage = (event: MessageEvent) => {
    for (const receive of [...receivers]) receive(event.data)
  }
  return {
    post(message) {
      try {
        channel.postMessage(message)
      } catch (failure) {
        console.warn(`[channels] could not post on "${name}"`, failure)
      }
    },
    subscribe(receive) {
      receivers.add(receive)
      return () => receivers.delete(receive)
    },
  }
}

/** This window's channel of `name`, opened on first use. */
export function windowChannel(name: ChannelName): WindowChannel {
  let channel = opened.get(name)
  if (!channel) {
    channel = open(name)
    opened.set(name, channel)
  }
  return channel
}

const lastWarned = new Map<string, number>()
const WARN_EVERY_MS = 60_000

/** One console line per kind of malformed message a minute, however many arrive. */
export function warnMalformed(kind: string, message: unknown, now: number = Date.now()): void {
  const before = lastWarned.get(kind)
  if (before !== undefined && now - before < WARN_EVERY_MS) return
  lastWarned.set(kind, now)
  console.warn(`[channels] malformed "${kind}" message dropped`, message)
}
