// The release policy the page reads: the same document the back end compiles in
// (src/shared/release-policy.json), so both sides draw the generation boundary in one place.
import policy from '@/shared/release-policy.json'

import { isReleaseVersionCompatible } from './release-version'

export const releaseNamespace: string = policy.namespace
export const releaseBoundaryErrorKey = 'UPDATER_GENERATION_BLOCKED'

const minimumVersion: [number, number, number] = [
  policy.minimumVersion[0] ?? 0,
  policy.minimumVersion[1] ?? 0,
  policy.minimumVersion[2] ?? 0,
]

export function isCompatibleReleaseVersion(version: unknown): boolean {
  return isReleaseVersionCompatible(version, minimumVersion)
}

export class ReleaseBoundaryError extends Error {
  readonly errorKey = releaseBoundaryErrorKey

  constructor() {
    super(releaseBoundaryErrorKey)
    this.name = 'ReleaseBoundaryError'
  }
}

// Throws the generation boundary for a version of another generation (or none at all).
export function assertCompatibleReleaseVersion(version: unknown): void {
  if (!isCompatibleReleaseVersion(version)) throw new ReleaseBoundaryError()
}

// The thrown boundary above and the back end's error with that key alike.
export function isReleaseBoundaryError(error: unknown): boolean {
  return (
    typeof error === 'object' &&
    error !== null &&
    (error as { errorKey?: unknown }).errorKey === releaseBoundaryErrorKey
  )
}
