// The process plug-in's page interface, window.__OZMIRA_SHELL__.process: exit(code) ends the
// program with that code (0 when none is given), relaunch() starts it anew.
;(() => {
  'use strict'
  const shell = window.__OZMIRA_SHELL__
  if (!shell || 'process' in shell) return

  const exit = (code = 0) => shell.invoke('plugin:process|exit', { code })
  const relaunch = () => shell.invoke('plugin:process|restart', {})
  Object.defineProperty(shell, 'process', {
    value: Object.freeze({ exit, relaunch }),
    enumerable: true,
  })
})()
