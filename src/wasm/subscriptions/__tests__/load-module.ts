// Loads the built module for tests: Node.js cannot fetch the file beside the loader, so its bytes
// are handed in.
import { readFileSync } from 'node:fs'
import { createSubscriptionEngine } from '../load'
import type { SubscriptionEngine } from '../subscription-engine'

export const wasmBytes = (): Uint8Array =>
  readFileSync(new URL('../ozmira_subscriptions_wasm_bg.wasm', import.meta.url))

export function newEngine(): Promise<SubscriptionEngine> {
  return createSubscriptionEngine({ wasmBinary: wasmBytes() })
}
