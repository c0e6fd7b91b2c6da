// The opener plug-in's page side: a click on a link to an external address (another origin, by
// http, https, mailto or tel) opens it with the desktop's default handler instead of navigating the
// window away from the program.
(() => {
  'use strict'
  document.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0) return
      const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null
      if (!anchor) return
      let url
      try {
        url = new URL(anchor.href, window.location.href)
      } catch {
        return
      }
      if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return
      if (url.origin === window.location.origin) return
      event.preventDefault()
      const shell = window.__OZMIRA_SHELL__
      if (!shell) return
      shell.invoke('plugin:opener|open_url', { url: url.href }).catch((failure) => {
        console.error('[opener] could not open', url.href, failure)
      })
    },
    true,
  )
})()
