import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const invokeCommand = vi.fn()
vi.mock('@/api', () => ({ invokeCommand: (...args: unknown[]) => invokeCommand(...args) }))

import { useProductStore } from './product-store'

describe('product store contract search', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    invokeCommand.mockReset()
    invokeCommand.mockResolvedValue([])
  })

  it.each([
    { options: {}, req: { query: 'es', product_code: null, limit: null } },
    {
      options: { productCode: '  CME\\ES ', limit: 7.9 },
      req: { query: 'es', product_code: 'CME\\ES', limit: 7 },
    },
    {
      options: { productCode: '   ', limit: 0 },
      req: { query: 'es', product_code: null, limit: 1 },
    },
    { options: { limit: Number.NaN }, req: { query: 'es', product_code: null, limit: null } },
    {
      options: { limit: Number.POSITIVE_INFINITY },
      req: { query: 'es', product_code: null, limit: null },
    },
  ])('sends $req', async ({ options, req }) => {
    await useProductStore().searchContracts('es', options)
    expect(invokeCommand).toHaveBeenCalledWith('search_contracts', { req })
  })

  it('asks nothing while the own catalogue is held', async () => {
    const store = useProductStore()
    store.ownCatalogueHeld = true
    expect(await store.searchContracts('es')).toEqual([])
    expect(invokeCommand).not.toHaveBeenCalled()
  })
})
