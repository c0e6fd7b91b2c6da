// The memory interface between the page classes and the WebAssembly module: the one loaded
// module of this page, texts and string lists into the module's memory, and results out of its
// return area. The layout mirrors components/subscriptions/wasm/wasm_subscription_engine.cpp.
import createSubscriptionsModule, {
  type SubscriptionsModule,
  type SubscriptionsModuleOptions,
} from './ozmira_subscriptions_wasm.js'

let loaded: SubscriptionsModule | null = null

export async function loadSubscriptionsModule(options: SubscriptionsModuleOptions): Promise<void> {
  loaded = await createSubscriptionsModule(options)
}

export function subscriptionsModule(): SubscriptionsModule {
  if (!loaded)
    throw new Error('the subscriptions module is not loaded: use createSubscriptionEngine()')
  return loaded
}

const encoder = new TextEncoder()
const decoder = new TextDecoder()

// Copies `bytes` into the module's memory for the duration of `use`.
function withBytes<T>(
  m: SubscriptionsModule,
  bytes: Uint8Array,
  use: (ptr: number, len: number) => T,
): T {
  const ptr = bytes.length ? m._malloc(bytes.length) : 0
  try {
    if (ptr) m.HEAPU8.set(bytes, ptr)
    return use(ptr, bytes.length)
  } finally {
    if (ptr) m._free(ptr)
  }
}

export function withText<T>(
  m: SubscriptionsModule,
  text: string,
  use: (ptr: number, len: number) => T,
): T {
  return withBytes(m, encoder.encode(text), use)
}

// A string list as entries of a 32-bit little-endian byte length followed by the bytes.
export function withList<T>(
  m: SubscriptionsModule,
  items: readonly string[],
  use: (ptr: number, len: number) => T,
): T {
  const encoded = items.map((item) => encoder.encode(item))
  const bytes = new Uint8Array(encoded.reduce((sum, item) => sum + 4 + item.length, 0))
  const view = new DataView(bytes.buffer)
  let at = 0
  for (const item of encoded) {
    view.setUint32(at, item.length, true)
    bytes.set(item, at + 4)
    at += 4 + item.length
  }
  return withBytes(m, bytes, use)
}

// The return area: value (u64) at 0, flag (u32) at 8, text pointer at 12 and length at 16. A
// fresh view each time, since the memory may have grown during the call.
function area(m: SubscriptionsModule): { view: DataView; at: number } {
  return { view: new DataView(m.HEAPU8.buffer), at: m._ozmira_return_area() }
}

export function readValue(m: SubscriptionsModule): bigint {
  const { view, at } = area(m)
  return view.getBigUint64(at, true)
}

export function readFlag(m: SubscriptionsModule): boolean {
  const { view, at } = area(m)
  return view.getUint32(at + 8, true) !== 0
}

export function readOptionalValue(m: SubscriptionsModule): bigint | undefined {
  return readFlag(m) ? readValue(m) : undefined
}

function textBytes(m: SubscriptionsModule): Uint8Array {
  const { view, at } = area(m)
  const ptr = view.getUint32(at + 12, true)
  const len = view.getUint32(at + 16, true)
  return m.HEAPU8.subarray(ptr, ptr + len)
}

export function readText(m: SubscriptionsModule): string {
  return decoder.decode(textBytes(m))
}

export function readList(m: SubscriptionsModule): string[] {
  const bytes = textBytes(m)
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const items: string[] = []
  for (let at = 0; at + 4 <= bytes.length;) {
    const len = view.getUint32(at, true)
    items.push(decoder.decode(bytes.subarray(at + 4, at + 4 + len)))
    at += 4 + len
  }
  return items
}

// 64-bit results arrive as signed BigInt; the page sees them unsigned.
export function unsigned(value: bigint): bigint {
  return BigInt.asUintN(64, value)
}
