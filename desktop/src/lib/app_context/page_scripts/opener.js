// The opener plug-in's page interface, window.__OZMIRA_SHELL__.opener: openUrl(url) and
// revealItemInDir(path). It also turns a click on a link that asks for a new window (target
// "_blank", or Ctrl or Shift held; the primary button, neither Alt nor Meta held, not handled by
// the page already) and leads to another origin by http, https, mailto or tel into openUrl, so the
// address opens in the desktop's handler instead of a window of the program. A link that leaves
// in the same window never gets that far: the shell keeps every window on the program's pages.
;(() => {
  'use strict'
  const shell = window.__OZMIRA_SHELL__
  if (!shell || 'opener' in shell) return

  const openUrl = (url) => shell.invoke('plugin:opener|open_url', { url: String(url) })
  const revealItemInDir = (path) =>
    shell.invoke('plugin:opener|reveal_item_in_dir', { path: String(path) })
  Object.defineProperty(shell, 'opener', {
    value: Object.freeze({ openUrl, revealItemInDir }),
    enumerable: true,
  })

  document.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return
      const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null
      if (!anchor) return
      const newWindow = anchor.target === '_blank' || event.ctrlKey || event.shiftKey
      if (!newWindow) return
      let url
      try {
        url = new URL(anchor.href, window.location.href)
      } catch {
        return
      }
      if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return
      if (url.origin === window.location.origin) return
      event.preventDefault()
      openUrl(url.href).catch((failure) => {
        console.error('[opener] could not open', url.href, failure)
      })
    },
    true,
  )
})()
