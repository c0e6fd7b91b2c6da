import { describe, expect, it } from 'vitest'
import { nextGeneration, parsePanelTransferTicket, sortedJson } from './transfer-ticket'

const good = {
  token: 'b6a1c2d3-0000-4000-8000-000000000001',
  windowLabel: 'main',
  workspaceId: 'ws-1',
  panelId: 'orders',
  issuedAt: 1_700_000_000_000.5,
  uiGeneration: 1,
}
const text = (value: unknown) => JSON.stringify(value)

describe('parsePanelTransferTicket', () => {
  it('reads a well-formed ticket and drops members it does not know', () => {
    expect(parsePanelTransferTicket(text({ ...good, extra: { deep: true } }))).toEqual(good)
    expect(parsePanelTransferTicket(text({ ...good, uiGeneration: 4_294_967_295 }))).not.toBeNull()
    expect(parsePanelTransferTicket(text({ ...good, panelId: 'p'.repeat(256) }))).not.toBeNull()
  })

  // Limits count characters: one outside the basic plane is two UTF-16 units but one character.
  it.each([
    ['256 astral characters', '😀'.repeat(256), true],
    ['257 astral characters', '😀'.repeat(257), false],
    ['255 plain and one astral character', 'p'.repeat(255) + '😀', true],
    ['256 plain and one astral character', 'p'.repeat(256) + '😀', false],
    ['256 accented letters of two characters each', 'e\u0301'.repeat(128), true],
  ])('counts %s as characters', (_name, value, accepted) => {
    for (const member of ['token', 'windowLabel', 'workspaceId', 'panelId'] as const) {
      const ticket = parsePanelTransferTicket(text({ ...good, [member]: value }))
      expect(ticket === null ? null : ticket[member]).toBe(accepted ? value : null)
    }
  })

  it.each([
    ['empty text', ''],
    ['not JSON', '{token:'],
    ['an array', text([good])],
    ['null', 'null'],
    ['a number', '42'],
    ['a missing token', text({ ...good, token: undefined })],
    ['an empty window label', text({ ...good, windowLabel: '' })],
    ['a 257-character panel id', text({ ...good, panelId: 'p'.repeat(257) })],
    ['a numeric workspace id', text({ ...good, workspaceId: 7 })],
    ['issuedAt as text', text({ ...good, issuedAt: '1700000000000' })],
    ['issuedAt out of range', text(good).replace('1700000000000.5', '1e400')],
    ['generation 0', text({ ...good, uiGeneration: 0 })],
    ['a negative generation', text({ ...good, uiGeneration: -1 })],
    ['a fractional generation', text({ ...good, uiGeneration: 1.5 })],
    ['a generation of 2^32', text({ ...good, uiGeneration: 4_294_967_296 })],
    ['a huge generation', text(good).replace('"uiGeneration":1', '"uiGeneration":1e308')],
  ])('ignores %s', (_name, input) => {
    expect(parsePanelTransferTicket(input)).toBeNull()
  })

  it('survives generated junk: random text, deep nesting, huge numbers', () => {
    let seed = 12345
    const random = () => {
      seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648
      return seed / 2_147_483_648
    }
    const deep = '['.repeat(100_000) + ']'.repeat(100_000)
    const inputs = [deep, `{"token":${'['.repeat(50_000)}`, '9'.repeat(10_000)]
    for (let round = 0; round < 300; round += 1) {
      const length = Math.floor(random() * 200)
      inputs.push(
        Array.from({ length }, () => String.fromCharCode(Math.floor(random() * 0x2fff))).join(''),
      )
      const mutated = text(good).split('')
      mutated[Math.floor(random() * mutated.length)] = String.fromCharCode(
        Math.floor(random() * 128),
      )
      inputs.push(mutated.join(''))
    }
    for (const input of inputs) {
      const ticket = parsePanelTransferTicket(input)
      if (ticket === null) continue
      expect(Number.isSafeInteger(ticket.uiGeneration) && ticket.uiGeneration >= 1).toBe(true)
      expect(Number.isFinite(ticket.issuedAt)).toBe(true)
    }
  })
})

describe('ticket helpers', () => {
  it('wraps the generation back to 1 after the largest one', () => {
    expect([0, 1, 4_294_967_294, 4_294_967_295].map(nextGeneration)).toEqual([
      1, 2, 4_294_967_295, 1,
    ])
  })

  it('compares values whatever order their keys come in, but not arrays', () => {
    expect(sortedJson({ b: 1, a: { d: [1, 2], c: null } })).toBe(
      sortedJson({ a: { c: null, d: [1, 2] }, b: 1 }),
    )
    expect(sortedJson({ a: [1, 2] })).not.toBe(sortedJson({ a: [2, 1] }))
  })
})
