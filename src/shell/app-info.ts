// The program's name and version as the shell reports them ("plugin:app|name", "|version"): the
// package information compiled into the program.
import { invoke } from './index'

export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}

export function getAppName(): Promise<string> {
  return invoke<string>('plugin:app|name')
}
