import { describe, expect, it } from 'vitest'
import { tradeFillIdentityKey, type TradeFillIdentity } from './fill-identity-key'
// The same table checks the back end's key builder.
import cases from './fixtures/trade-fill-keys.json'

type Row = TradeFillIdentity & { name: string; key: string | null }

describe('tradeFillIdentityKey', () => {
  it.each(cases as Row[])('$name', (row) => {
    expect(tradeFillIdentityKey(row)).toBe(row.key)
  })
})
