// The loader's own path, as in the web view: no bytes handed in, so the module fetches
// ozmira_subscriptions_wasm_bg.wasm from beside itself. Node.js cannot fetch a file URL, so fetch
// is stood in for by one that serves the file with the WebAssembly MIME type, or fails.
import { readFileSync } from 'node:fs'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createSubscriptionEngine } from './load'

const served: string[] = []

function serveFiles(ok: boolean) {
  vi.stubGlobal('fetch', async (url: string | URL) => {
    served.push(String(url))
    if (!ok) return new Response('not found', { status: 404 })
    return new Response(readFileSync(new URL(String(url))), {
      headers: { 'Content-Type': 'application/wasm' },
    })
  })
}

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('createSubscriptionEngine in a page', () => {
  it('fetches the module beside its loader, and tries again after a failed fetch', async () => {
    serveFiles(false)
    await expect(createSubscriptionEngine({ printErr: () => {} })).rejects.toBeDefined()

    serveFiles(true)
    const engine = await createSubscriptionEngine()
    expect(served.at(-1)).toMatch(/\/src\/wasm\/subscriptions\/ozmira_subscriptions_wasm_bg\.wasm$/)
    expect(engine.replace('panel', ['ESZ5'])).toBe(true)
    expect(engine.begin()?.toSubscribe).toEqual(['ESZ5'])
    engine.free()
  })
})
