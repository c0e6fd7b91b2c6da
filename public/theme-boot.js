// Runs before the first paint: the root element takes the window's theme as its class and as the
// data grid's mode (the theme this page last showed in this window, else the settings the window
// was opened with, else the page address's "theme", else light), so that the page never shows the
// other theme first. A reload (a workspace switch reloads Main) injects the settings the window
// was opened with again, though the theme may have changed since: the theme store keeps the one
// it puts on the root under "ozmira-halvo:theme" in the window's session storage
// (PAGE_THEME_KEY), and puts the theme of the settings the page reads at its start.
;(function () {
  var known = function (value) {
    return value === 'dark' || value === 'light' ? value : null
  }
  var shown = null
  try {
    shown = known(window.sessionStorage.getItem('ozmira-halvo:theme'))
  } catch (e) {
    // No session storage: the settings decide, as in a new window.
  }
  var settings = window.__APP_SETTINGS__
  var theme = shown || (settings && known(settings.theme))
  if (!theme) {
    var asked = new URLSearchParams(window.location.search).get('theme')
    if (!asked && window.location.hash.indexOf('?') >= 0)
      asked = new URLSearchParams(
        window.location.hash.slice(window.location.hash.indexOf('?')),
      ).get('theme')
    theme = asked === 'dark' ? 'dark' : 'light'
  }
  var root = document.documentElement
  root.classList.remove('light', 'dark')
  root.classList.add(theme)
  root.setAttribute('data-ag-theme-mode', theme)
})()
