// Run in a page by the browser tests (program/chromium_attach_test.cpp in Chromium,
// webkit/webkit_subscriptions_test.cpp in WebKit), called with the address of the built
// subscriptions module. It loads the module the way a window does (createSubscriptionEngine, the
// loader fetching its .wasm itself, under the page's own policy), drives the page API and answers
// what the page saw, each value as text: BigInt values with their "n", thrown values with their
// type. subscriptions_page.hpp holds the answer expected.
async (loaderUrl) => {
  const text = (value) =>
    value === undefined ? 'undefined' : typeof value === 'bigint' ? `${value}n` : JSON.stringify(value)
  const thrown = (call) => {
    try {
      return `nothing thrown: ${text(call())}`
    } catch (error) {
      return `${typeof error}: ${error instanceof Error ? error.message : error}`
    }
  }
  const seen = {}
  const warnings = []
  // Which .wasm the loader fetches (resource timing does not list an app scheme's loads).
  const fetched = []
  const pageFetch = window.fetch
  window.fetch = (resource, init) => {
    fetched.push(new URL(String(resource), location.href).pathname)
    return pageFetch(resource, init)
  }
  const { createSubscriptionEngine } = await import(loaderUrl)
  let engine
  try {
    engine = await createSubscriptionEngine({ printErr: (message) => warnings.push(message) })
  } finally {
    window.fetch = pageFetch
  }
  seen.loadWarnings = text(warnings)
  seen.wasmFetched = text(fetched.filter((path) => path.endsWith('.wasm')))

  const generation = engine.acquire('panel-1')
  seen.acquire = text(generation)
  seen.setContracts = text(engine.setContracts('panel-1', generation, 1n, ['NQZ5', 'ESZ5']))
  const action = engine.begin()
  seen.action = text([action.id, action.generation, action.revision].map(text))
  seen.actionToSubscribe = text(action.toSubscribe)
  seen.beginInFlight = text(engine.begin())
  seen.complete = text(engine.complete(action, true))
  action.free()
  const snapshot = engine.snapshot()
  seen.snapshot = text([snapshot.status, text(snapshot.appliedRevision), snapshot.applied])
  snapshot.free()
  seen.hasPending = text(engine.hasPending())

  seen.largestRevision = text(engine.setContracts('panel-1', generation, 2n ** 64n - 1n, ['ESZ5']))
  seen.sourceRevision = text(engine.sourceRevision('panel-1'))
  seen.numberToken = thrown(() => engine.setContracts('panel-1', 1, 1n, []))
  seen.tokenOf2To64 = thrown(() => engine.release('panel-1', generation, 2n ** 64n))
  seen.blankOwner = thrown(() => engine.acquire(' \u3000'))

  const other = await createSubscriptionEngine()
  const foreign = other.begin()
  seen.otherDesired = text(other.desired())
  seen.foreignAction = text(engine.complete(foreign, true))
  foreign.free()
  other.free()

  engine.free()
  seen.afterFree = thrown(() => engine.hasPending())
  return seen
}
