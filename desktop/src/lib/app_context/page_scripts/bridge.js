// The page side of the shell: commands, events and channels between a window's page and the back
// end. The first of the scripts every window runs before the page's own (the plug-ins' page
// interfaces follow it), after a one-line configuration script that sets
// window.__OZMIRA_SHELL_CONFIG__ ({label, transport, socket}).
//
// Two transports carry the same JSON messages: WebKit's script message handler "ozmira" (replies
// come back through window.__OZMIRA_SHELL__.__receive), and, in the headless shell, a loopback
// websocket that a test browser opens with the run's token.
//
// Page to back end: {kind: "invoke", id, cmd, args | raw (base64) + headers}, {kind: "navigated",
// href}. Back end to page: {kind: "reply", id, ok, payload}, {kind: "event", event, payload},
// {kind: "channel", id, payload}.
;(() => {
  'use strict'
  const config = window.__OZMIRA_SHELL_CONFIG__
  delete window.__OZMIRA_SHELL_CONFIG__
  if (!config || window.__OZMIRA_SHELL__) return

  let nextId = 1
  const pending = new Map()
  const channels = new Map()
  const listeners = new Map()

  function transportError(text) {
    return {
      errorCode: 'SHELL',
      errorMsg: text,
      errorAction: null,
      errorFields: [],
    }
  }

  function receive(message) {
    if (!message || typeof message !== 'object') return
    switch (message.kind) {
      case 'reply': {
        const waiter = pending.get(message.id)
        if (!waiter) return
        pending.delete(message.id)
        if (message.ok) waiter.resolve(message.payload)
        else waiter.reject(message.payload)
        return
      }
      case 'event': {
        const handlers = listeners.get(message.event)
        if (!handlers) return
        for (const handler of [...handlers.values()]) {
          try {
            handler({ event: message.event, payload: message.payload })
          } catch (failure) {
            console.error('[shell] event handler failed', message.event, failure)
          }
        }
        return
      }
      case 'channel': {
        const handler = channels.get(message.id)
        if (handler) handler(message.payload)
        return
      }
      default:
    }
  }

  let post
  if (config.transport === 'webkit') {
    post = (text) => window.webkit.messageHandlers.ozmira.postMessage(text)
  } else {
    const queued = []
    let open = false
    const socket = new WebSocket(config.socket)
    socket.addEventListener('open', () => {
      open = true
      for (const text of queued.splice(0)) socket.send(text)
    })
    socket.addEventListener('message', (event) => {
      try {
        receive(JSON.parse(event.data))
      } catch (failure) {
        console.error('[shell] unreadable message', failure)
      }
    })
    socket.addEventListener('close', (event) => {
      open = false
      // The program closed this page's window on purpose (a sign-in replacing Login, say): the
      // requests still waiting end with the window, and nothing is reported as a failure.
      const windowClosed = event.code === 1000 && event.reason === 'window closed'
      for (const [id, waiter] of pending) {
        pending.delete(id)
        if (!windowClosed) waiter.reject(transportError('the back end closed the connection'))
      }
    })
    post = (text) => (open ? socket.send(text) : queued.push(text))
    const report = () => post(JSON.stringify({ kind: 'navigated', href: window.location.hash }))
    window.addEventListener('hashchange', report)
    report()
  }

  function toBase64(bytes) {
    let binary = ''
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
    }
    return btoa(binary)
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextId++
      this.onmessage = onmessage || (() => {})
      channels.set(this.id, (payload) => this.onmessage(payload))
    }
    close() {
      channels.delete(this.id)
    }
    toJSON() {
      return { __ozmiraChannel: this.id }
    }
  }

  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      const id = nextId++
      const headers = (options && options.headers) || {}
      let message
      if (args instanceof ArrayBuffer) {
        message = { kind: 'invoke', id, cmd, raw: toBase64(new Uint8Array(args)), headers }
      } else if (ArrayBuffer.isView(args)) {
        const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength)
        message = { kind: 'invoke', id, cmd, raw: toBase64(bytes), headers }
      } else {
        message = { kind: 'invoke', id, cmd, args: args === undefined ? {} : args, headers }
      }
      let text
      try {
        text = JSON.stringify(message)
      } catch (failure) {
        reject(transportError(String(failure)))
        return
      }
      pending.set(id, { resolve, reject })
      try {
        post(text)
      } catch (failure) {
        pending.delete(id)
        reject(transportError(String(failure)))
      }
    })
  }

  function listen(event, handler) {
    const id = nextId++
    let handlers = listeners.get(event)
    if (!handlers) {
      handlers = new Map()
      listeners.set(event, handlers)
    }
    handlers.set(id, handler)
    return () => {
      handlers.delete(id)
      if (handlers.size === 0) listeners.delete(event)
    }
  }

  // The shell's global object. Its own members can be neither replaced nor removed; it stays open
  // for the plug-ins' page interfaces (opener, process, store, updater), which the scripts after
  // this one add to it the same way.
  const shell = {}
  const members = {
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: config.label }) }),
    invoke,
    listen,
    Channel,
    __receive: receive,
  }
  for (const [name, value] of Object.entries(members)) {
    Object.defineProperty(shell, name, { value, enumerable: true })
  }
  Object.defineProperty(window, '__OZMIRA_SHELL__', {
    value: shell,
    writable: false,
    configurable: false,
  })
})()
