// The instrument pickers' contract search: the local matches are shown at once, the back end is
// asked only after the user stopped typing for 180 ms and from two characters on, its hits are
// merged after the local ones, an answer for an older pattern is ignored, and a failed search
// keeps the local matches.

/** How long the pickers wait after the last keystroke before they ask the back end. */
export const CONTRACT_PICKER_SEARCH_DELAY_MS = 180
/** The shortest pattern the back end is asked for. */
export const CONTRACT_PICKER_MIN_PATTERN = 2
/** How many hits the pickers ask for. */
export const CONTRACT_PICKER_LIMIT = 100

export interface ContractPickerSearchOptions<T> {
  /** The matches the picker holds itself, for a trimmed, upper-cased pattern. */
  localMatches: (pattern: string) => T[]
  /** The back end's search for the pattern. */
  remoteSearch: (pattern: string, limit: number) => Promise<T[]>
  /** The identity two results are merged by. */
  keyOf: (item: T) => string
  /** Receives every list to show. */
  onResults: (items: T[]) => void
  delayMs?: number
}

export interface ContractPickerSearch {
  /** The user's text changed. */
  input: (text: string) => void
  /** Stops any pending search; answers still under way are ignored. */
  dispose: () => void
}

function mergeByKey<T>(local: T[], remote: T[], keyOf: (item: T) => string): T[] {
  const seen = new Set(local.map(keyOf))
  const merged = [...local]
  for (const item of remote) {
    const key = keyOf(item)
    if (seen.has(key)) continue
    seen.add(key)
    merged.push(item)
  }
  return merged
}

export function createContractPickerSearch<T>(
  options: ContractPickerSearchOptions<T>,
): ContractPickerSearch {
  const delay = options.delayMs ?? CONTRACT_PICKER_SEARCH_DELAY_MS
  let timer: ReturnType<typeof setTimeout> | undefined
  // Every input starts a new generation; only the newest one's answer is shown.
  let generation = 0

  function input(text: string): void {
    const pattern = text.trim().toUpperCase()
    const current = ++generation
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    const local = options.localMatches(pattern)
    options.onResults(local)
    if (pattern.length < CONTRACT_PICKER_MIN_PATTERN) return
    timer = setTimeout(() => {
      timer = undefined
      options.remoteSearch(pattern, CONTRACT_PICKER_LIMIT).then(
        (remote) => {
          if (current === generation) options.onResults(mergeByKey(local, remote, options.keyOf))
        },
        () => {
          if (current === generation) options.onResults(local)
        },
      )
    }, delay)
  }

  function dispose(): void {
    generation++
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  return { input, dispose }
}
