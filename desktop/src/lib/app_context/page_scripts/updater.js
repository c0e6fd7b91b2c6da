// The updater plug-in's page interface, window.__OZMIRA_SHELL__.updater: check() gives an Update
// (or null when there is none), whose download(onEvent), install(), downloadAndInstall(onEvent)
// and close() are the plug-in's commands on the update object the shell lends the page by number.
// The front end's update flow does not use it: it asks the program for the offered update and
// calls "plugin:updater|download" and "|install" itself.
;(() => {
  'use strict'
  const shell = window.__OZMIRA_SHELL__
  if (!shell || 'updater' in shell) return

  const progressChannel = (onEvent) =>
    new shell.Channel((message) => {
      if (typeof onEvent === 'function') onEvent(message)
    })

  class Update {
    constructor(metadata) {
      Object.assign(this, metadata)
    }
    download(onEvent) {
      return shell.invoke('plugin:updater|download', {
        rid: this.rid,
        onEvent: progressChannel(onEvent),
      })
    }
    install() {
      return shell.invoke('plugin:updater|install', { rid: this.rid })
    }
    downloadAndInstall(onEvent) {
      return shell.invoke('plugin:updater|download_and_install', {
        rid: this.rid,
        onEvent: progressChannel(onEvent),
      })
    }
    close() {
      return shell.invoke('plugin:resources|close', { rid: this.rid })
    }
  }

  const check = async (options = {}) => {
    const metadata = await shell.invoke('plugin:updater|check', options)
    return metadata ? new Update(metadata) : null
  }
  Object.defineProperty(shell, 'updater', {
    value: Object.freeze({ check, Update }),
    enumerable: true,
  })
})()
