// The page side of the shell: commands, events and channels between a window's page and the back
// end. The first of the scripts every window runs before the page's own (the plug-ins' page
// interfaces follow it), after a one-line configuration script that sets
// window.__OZMIRA_SHELL_CONFIG__ ({label, transport, socket}).
//
// Two transports carry the same JSON messages: WebKit's script message handler "ozmira" (replies
// come back through window.__OZMIRA_SHELL__.__receive), and, in the headless shell, a loopback
// websocket that a test browser opens with the run's token. A websocket the back end closed for
// any reason but the window's own close (a message it would not take, a page that fell behind) is
// opened again, so that the window's later commands are answered; the commands waiting when it
// closed fail, and `onConnection` handlers hear "reconnected" once it is open again (what the back
// end pushed meanwhile never came). A websocket closed because the window's address was opened in
// another tab, whose page now holds the window, is not opened again: its commands fail, and so do
// later ones, and the handlers hear "open-elsewhere". One closed because the program closed the
// window is not opened again either: the commands waiting end without an error (the window went
// on purpose), later ones fail, and the handlers hear "window-closed".
//
// Page to back end: {kind: "connected"} whenever the page's side starts or its websocket opens
// again (nothing it sent before is still coming or waited for: the commands before it failed),
// {kind: "invoke", id, cmd, args | raw (base64) + headers}, {kind: "navigated", href}. A raw body longer than one piece goes as the invoke with
// its first piece and the whole body's `size`, then {kind: "piece", id, raw} for each further
// piece, at most two of them on their way at once; {kind: "abandon", id} drops a body the page
// could not finish. Back end to page: {kind: "reply", id, ok, payload}, {kind: "event", event,
// payload}, {kind: "channel", id, payload}, {kind: "received", id, payload: bytes} for a piece of
// an unfinished body taken in.
;(() => {
  'use strict'
  const config = window.__OZMIRA_SHELL_CONFIG__
  delete window.__OZMIRA_SHELL_CONFIG__
  if (!config || window.__OZMIRA_SHELL__) return

  // A body's piece: its base64 text (under 3 MiB) stays far under what one message of either
  // transport may be (the headless shell's websocket takes 64 MiB), a file of hundreds of
  // megabytes is never copied whole into one text on its way, and the back end's loop, which puts
  // each piece in place, is held a few milliseconds at a time.
  const PIECE_BYTES = 2 * 1024 * 1024
  // Pieces sent and not yet taken in by the back end: one on its way while the next is read.
  const PIECES_ON_THEIR_WAY = 2

  // The close reasons (code 1000) of the back end's websocket closes on purpose.
  const WINDOW_CLOSED = 'window closed'
  const WINDOW_TAKEN = 'window open in another tab'
  const TAKEN_TEXT = 'this window is open in another tab'
  const CLOSED_TEXT = 'this window is closed'

  let nextId = 1
  const pending = new Map()
  const channels = new Map()
  const listeners = new Map()
  const connectionHandlers = new Map()
  // Set once another tab's page has taken the window, or the program closed it: told to every
  // handler, also a later one.
  let openElsewhere = false
  let closedByProgram = false

  function transportError(text) {
    return {
      errorCode: 'SHELL',
      errorMsg: text,
      errorAction: null,
      errorFields: [],
    }
  }

  // A waiter sending a body in pieces is woken when a piece is taken in or the command ends.
  function wake(waiter) {
    const resume = waiter.resume
    waiter.resume = null
    if (resume) resume()
  }

  function receive(message) {
    if (!message || typeof message !== 'object') return
    switch (message.kind) {
      case 'reply': {
        const waiter = pending.get(message.id)
        if (!waiter) return
        pending.delete(message.id)
        wake(waiter)
        if (message.ok) waiter.resolve(message.payload)
        else waiter.reject(message.payload)
        return
      }
      case 'received': {
        const waiter = pending.get(message.id)
        if (!waiter) return
        waiter.taken += 1
        wake(waiter)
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

  function tellConnection(change) {
    for (const handler of [...connectionHandlers.values()]) {
      try {
        handler(change)
      } catch (failure) {
        console.error('[shell] connection handler failed', change, failure)
      }
    }
  }

  function onConnection(handler) {
    const id = nextId++
    connectionHandlers.set(id, handler)
    const ended = openElsewhere ? 'open-elsewhere' : closedByProgram ? 'window-closed' : null
    if (ended !== null) {
      queueMicrotask(() => {
        if (connectionHandlers.get(id) === handler) handler(ended)
      })
    }
    return () => {
      connectionHandlers.delete(id)
    }
  }

  let post
  if (config.transport === 'webkit') {
    post = (text) => window.webkit.messageHandlers.ozmira.postMessage(text)
    post(JSON.stringify({ kind: 'connected' }))
  } else {
    let queued = []
    let socket = null
    let open = false
    let openedBefore = false
    let retryMs = 100
    const report = () => post(JSON.stringify({ kind: 'navigated', href: window.location.hash }))
    const connect = () => {
      socket = new WebSocket(config.socket)
      socket.addEventListener('open', () => {
        open = true
        retryMs = 100
        socket.send(JSON.stringify({ kind: 'connected' }))
        report()
        for (const text of queued.splice(0)) socket.send(text)
        if (openedBefore) tellConnection('reconnected')
        openedBefore = true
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
        const windowClosed = event.code === 1000 && event.reason === WINDOW_CLOSED
        // Another tab's page holds the window now: attaching again would take it back from that
        // page, which would do the same, without end.
        const taken = event.code === 1000 && event.reason === WINDOW_TAKEN
        // What was queued belongs to the commands that fail here.
        queued = []
        const why = taken ? TAKEN_TEXT : 'the back end closed the connection'
        for (const [id, waiter] of pending) {
          pending.delete(id)
          wake(waiter)
          if (!windowClosed) waiter.reject(transportError(why))
        }
        if (windowClosed) {
          closedByProgram = true
          tellConnection('window-closed')
          return
        }
        if (taken) {
          openElsewhere = true
          tellConnection('open-elsewhere')
          return
        }
        setTimeout(connect, retryMs)
        retryMs = Math.min(retryMs * 2, 5000)
      })
    }
    post = (text) => {
      // Nothing more goes out; `invoke` refuses commands at once.
      if (openElsewhere || closedByProgram) return
      if (open) socket.send(text)
      else queued.push(text)
    }
    window.addEventListener('hashchange', report)
    connect()
  }

  function toBase64(bytes) {
    let binary = ''
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
    }
    return btoa(binary)
  }

  // A command's raw body: its bytes, or a blob read a piece at a time (never whole); null for JSON
  // arguments.
  function rawBody(args) {
    if (args instanceof ArrayBuffer) return { size: args.byteLength, bytes: new Uint8Array(args) }
    if (ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength)
      return { size: bytes.length, bytes }
    }
    if (typeof Blob !== 'undefined' && args instanceof Blob) return { size: args.size, blob: args }
    return null
  }

  async function readBody(body, from, to) {
    if (body.bytes) return body.bytes.subarray(from, to)
    return new Uint8Array(await body.blob.slice(from, to).arrayBuffer())
  }

  // Sends a body of more than one piece, each piece once the back end has taken in all but the
  // last few sent; stops as soon as the command has ended (refused, or its connection closed).
  async function sendPieces(id, waiter, cmd, headers, body) {
    const count = Math.ceil(body.size / PIECE_BYTES)
    for (let index = 0; index < count; index += 1) {
      while (index - waiter.taken >= PIECES_ON_THEIR_WAY && pending.get(id) === waiter) {
        await new Promise((resume) => {
          waiter.resume = resume
        })
      }
      if (pending.get(id) !== waiter) return
      const bytes = await readBody(
        body,
        index * PIECE_BYTES,
        Math.min(body.size, (index + 1) * PIECE_BYTES),
      )
      if (pending.get(id) !== waiter) return
      const raw = toBase64(bytes)
      post(
        JSON.stringify(
          index === 0
            ? { kind: 'invoke', id, cmd, raw, headers, size: body.size }
            : { kind: 'piece', id, raw },
        ),
      )
    }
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
      if (openElsewhere || closedByProgram) {
        reject(transportError(openElsewhere ? TAKEN_TEXT : CLOSED_TEXT))
        return
      }
      const id = nextId++
      const headers = (options && options.headers) || {}
      const body = rawBody(args)
      const waiter = { resolve, reject, taken: 0, resume: null }
      const fail = (failure) => {
        if (pending.get(id) !== waiter) return
        pending.delete(id)
        reject(transportError(String(failure)))
      }
      if (body && body.size > PIECE_BYTES) {
        pending.set(id, waiter)
        sendPieces(id, waiter, cmd, headers, body).catch((failure) => {
          // The back end holds what came of the body until told.
          if (pending.get(id) === waiter) {
            try {
              post(JSON.stringify({ kind: 'abandon', id }))
            } catch {
              // The connection is gone, and with it what the back end held.
            }
          }
          fail(failure)
        })
        return
      }
      const send = (message) => {
        let text
        try {
          text = JSON.stringify(message)
        } catch (failure) {
          fail(failure)
          return
        }
        try {
          post(text)
        } catch (failure) {
          fail(failure)
        }
      }
      pending.set(id, waiter)
      if (!body) {
        send({ kind: 'invoke', id, cmd, args: args === undefined ? {} : args, headers })
      } else if (body.bytes) {
        send({ kind: 'invoke', id, cmd, raw: toBase64(body.bytes), headers })
      } else {
        readBody(body, 0, body.size).then((bytes) => {
          if (pending.get(id) === waiter)
            send({ kind: 'invoke', id, cmd, raw: toBase64(bytes), headers })
        }, fail)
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
    onConnection,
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
