import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createContractPickerSearch } from './contract-picker-search'

interface Hit {
  id: string
}

function setup(remote: (pattern: string) => Promise<Hit[]>) {
  const shown: string[][] = []
  const asked: string[] = []
  const search = createContractPickerSearch<Hit>({
    localMatches: (pattern) => (pattern.startsWith('ES') ? [{ id: 'local-ES' }] : []),
    remoteSearch: (pattern, limit) => {
      asked.push(`${pattern}/${limit}`)
      return remote(pattern)
    },
    keyOf: (hit) => hit.id,
    onResults: (items) => shown.push(items.map((item) => item.id)),
  })
  return { search, shown, asked }
}

describe('contract picker search', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('asks after 180 ms of quiet, from two characters, local matches first', async () => {
    const { search, shown, asked } = setup(async () => [
      { id: 'local-ES' },
      { id: 'CME\\ES\\202503' },
    ])
    search.input(' e')
    await vi.advanceTimersByTimeAsync(500)
    expect(asked).toEqual([])
    search.input(' es')
    await vi.advanceTimersByTimeAsync(100)
    search.input('es ')
    await vi.advanceTimersByTimeAsync(179)
    expect(asked).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked).toEqual(['ES/100'])
    expect(shown.at(-1)).toEqual(['local-ES', 'CME\\ES\\202503'])
    // The local matches were shown at once on every input.
    expect(shown.slice(0, 3)).toEqual([[], ['local-ES'], ['local-ES']])
  })

  it('ignores the answer of an older pattern and keeps the local matches on a failure', async () => {
    let answerFirst: (hits: Hit[]) => void = () => {}
    const answers: (() => Promise<Hit[]>)[] = [
      () =>
        new Promise((resolve) => {
          answerFirst = resolve
        }),
      () => Promise.reject(new Error('IN0001')),
    ]
    let call = 0
    const { search, shown } = setup(() => answers[call++]!())
    search.input('ES1')
    await vi.advanceTimersByTimeAsync(180)
    search.input('ES2')
    await vi.advanceTimersByTimeAsync(180)
    answerFirst([{ id: 'stale' }])
    await vi.advanceTimersByTimeAsync(0)
    expect(shown.flat()).not.toContain('stale')
    expect(shown.at(-1)).toEqual(['local-ES'])
  })
})
