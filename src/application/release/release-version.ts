// Release versions: "MAJOR.MINOR.PATCH", an optional pre-release ("-rc.1") and build metadata
// ("+build.7"). The back end reads versions by the same rules (its core numbers may be larger: a
// page never sees one beyond a safe integer); both sides run one table of cases in their tests.

export interface ReleaseVersion {
  core: [number, number, number]
  prerelease: string[]
  // Everything after the patch number, pre-release and build included.
  suffix: string
}

const IDENTIFIERS = '[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*'
const VERSION_PATTERN = new RegExp(
  `^(\\d+)\\.(\\d+)\\.(\\d+)((?:-(${IDENTIFIERS}))?(?:\\+${IDENTIFIERS})?)$`,
)
const DIGITS = /^\d+$/

function safeCoreNumber(text: string): number | null {
  const value = Number(text)
  return Number.isSafeInteger(value) ? value : null
}

export function parseReleaseVersion(value: unknown): ReleaseVersion | null {
  if (typeof value !== 'string') return null
  const match = VERSION_PATTERN.exec(value)
  if (!match) return null
  const major = safeCoreNumber(match[1] ?? '')
  const minor = safeCoreNumber(match[2] ?? '')
  const patch = safeCoreNumber(match[3] ?? '')
  if (major === null || minor === null || patch === null) return null
  const prerelease = match[5] === undefined ? [] : match[5].split('.')
  if (
    prerelease.some(
      (identifier) =>
        identifier.length > 1 && identifier.startsWith('0') && DIGITS.test(identifier),
    )
  ) {
    return null
  }
  return { core: [major, minor, patch], prerelease, suffix: match[4] ?? '' }
}

export function isReleaseVersionCompatible(
  version: unknown,
  minimum: readonly [number, number, number],
): boolean {
  const parsed = parseReleaseVersion(version)
  if (!parsed) return false
  for (let index = 0; index < 3; index += 1) {
    const own = parsed.core[index] ?? 0
    const least = minimum[index] ?? 0
    if (own !== least) return own > least
  }
  return true
}

function sign(difference: number | bigint): -1 | 0 | 1 {
  if (difference > 0) return 1
  if (difference < 0) return -1
  return 0
}

function compareIdentifiers(left: string, right: string): -1 | 0 | 1 {
  const leftNumeric = DIGITS.test(left)
  const rightNumeric = DIGITS.test(right)
  // Numeric identifiers are numbers of any size: "rc.10" follows "rc.2".
  if (leftNumeric && rightNumeric) return sign(BigInt(left) - BigInt(right))
  if (leftNumeric) return -1
  if (rightNumeric) return 1
  if (left === right) return 0
  return left < right ? -1 : 1
}

// -1, 0 or 1 in release order; build metadata takes no part. Throws for a text that does not parse.
export function compareReleaseVersions(left: string, right: string): -1 | 0 | 1 {
  const a = parseReleaseVersion(left)
  const b = parseReleaseVersion(right)
  if (!a || !b) throw new Error('Invalid release version')
  for (let index = 0; index < 3; index += 1) {
    const difference = sign((a.core[index] ?? 0) - (b.core[index] ?? 0))
    if (difference !== 0) return difference
  }
  if (a.prerelease.length === 0 || b.prerelease.length === 0) {
    // A pre-release ranks below its release.
    return sign(b.prerelease.length - a.prerelease.length)
  }
  const length = Math.max(a.prerelease.length, b.prerelease.length)
  for (let index = 0; index < length; index += 1) {
    const own = a.prerelease[index]
    const other = b.prerelease[index]
    if (own === undefined) return -1
    if (other === undefined) return 1
    const order = compareIdentifiers(own, other)
    if (order !== 0) return order
  }
  return 0
}
