// The key-value store plug-in's page interface, window.__OZMIRA_SHELL__.store: load(path) and
// getStore(path) give a Store by its resource number, whose methods are the plug-in's commands.
// The program registers no store plug-in, so every call is refused by the shell; the interface is
// here because every page gets the shell's global object with all its plug-ins' interfaces.
;(() => {
  'use strict'
  const shell = window.__OZMIRA_SHELL__
  if (!shell || 'store' in shell) return

  const call = (command, args) => shell.invoke('plugin:store|' + command, args)

  class Store {
    constructor(rid) {
      this.rid = rid
    }
    set(key, value) {
      return call('set', { rid: this.rid, key, value })
    }
    get(key) {
      return call('get', { rid: this.rid, key })
    }
    has(key) {
      return call('has', { rid: this.rid, key })
    }
    delete(key) {
      return call('delete', { rid: this.rid, key })
    }
    close() {
      return shell.invoke('plugin:resources|close', { rid: this.rid })
    }
  }
  for (const command of [
    'clear',
    'reset',
    'keys',
    'values',
    'entries',
    'length',
    'reload',
    'save',
  ]) {
    Store.prototype[command] = function () {
      return call(command, { rid: this.rid })
    }
  }

  const load = async (path, options = {}) =>
    new Store(await call('load', { ...options, path: String(path) }))
  const getStore = async (path) => {
    const rid = await call('get_store', { path: String(path) })
    return rid === null || rid === undefined ? null : new Store(rid)
  }
  Object.defineProperty(shell, 'store', {
    value: Object.freeze({ load, getStore, Store }),
    enumerable: true,
  })
})()
