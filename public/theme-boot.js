// Runs before the first paint: the root element takes the window's theme as its class and as the
// data grid's mode (the settings the window was opened with, else the page address's "theme",
// else light), so that the page never shows the other theme first. A reload injects the settings
// the window was opened with again; the theme store puts the theme of the settings the page reads
// at its start.
;(function () {
  var settings = window.__APP_SETTINGS__
  var theme =
    settings && (settings.theme === 'dark' || settings.theme === 'light') ? settings.theme : null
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
