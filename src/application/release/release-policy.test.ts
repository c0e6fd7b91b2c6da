import { describe, expect, it } from 'vitest'

import policy from '@/shared/release-policy.json'
import table from './fixtures/release-versions.json'
import {
  assertCompatibleReleaseVersion,
  isCompatibleReleaseVersion,
  isReleaseBoundaryError,
  releaseBoundaryErrorKey,
  releaseNamespace,
} from './release-policy'
import { compareReleaseVersions, parseReleaseVersion } from './release-version'

describe('release versions', () => {
  it('answers every row of the table the back end reads too', () => {
    expect(policy.minimumVersion.join('.')).toBe(table.minimumVersion)
    for (const row of table.versions) {
      expect({ version: row.version, valid: parseReleaseVersion(row.version) !== null }).toEqual({
        version: row.version,
        valid: row.valid,
      })
      expect({ version: row.version, compatible: isCompatibleReleaseVersion(row.version) }).toEqual(
        {
          version: row.version,
          compatible: row.compatible,
        },
      )
    }
  })

  it('keeps the parts of a version and refuses core numbers beyond a safe integer', () => {
    expect(parseReleaseVersion('0.3.1-rc.2+build.7')).toEqual({
      core: [0, 3, 1],
      prerelease: ['rc', '2'],
      suffix: '-rc.2+build.7',
    })
    expect(parseReleaseVersion('9007199254740991.0.0')?.core[0]).toBe(Number.MAX_SAFE_INTEGER)
    expect(parseReleaseVersion('9007199254740992.0.0')).toBeNull()
    expect(parseReleaseVersion(30)).toBeNull()
    expect(isCompatibleReleaseVersion(null)).toBe(false)
  })

  it('orders pre-releases below their release and numeric identifiers as numbers', () => {
    const ordered = [
      '0.3.0',
      '0.3.1-alpha',
      '0.3.1-rc.2',
      '0.3.1-rc.10',
      '0.3.1-rc.10.1',
      '0.3.1-rc.a',
      '0.3.1',
      '0.4.0',
    ]
    for (let i = 0; i < ordered.length; i += 1) {
      for (let j = 0; j < ordered.length; j += 1) {
        expect([ordered[i], ordered[j], compareReleaseVersions(ordered[i]!, ordered[j]!)]).toEqual([
          ordered[i],
          ordered[j],
          Math.sign(i - j),
        ])
      }
    }
    expect(compareReleaseVersions('0.3.1+a', '0.3.1+b')).toBe(0)
    const huge = '123456789012345678901234567890'
    expect(compareReleaseVersions(`0.3.1-${huge}`, `0.3.1-${huge.slice(0, -1)}9`)).toBe(-1)
    expect(compareReleaseVersions(`0.3.1-${huge}`, '0.3.1-99')).toBe(1)
    expect(() => compareReleaseVersions('0.3', '0.3.0')).toThrow('Invalid release version')
  })
})

describe('release policy', () => {
  it('reads the compiled-in document', () => {
    expect(releaseNamespace).toBe('halvo/v3')
  })

  it('throws the generation boundary, which is told apart by its key', () => {
    expect(() => assertCompatibleReleaseVersion('0.3.0')).not.toThrow()
    let thrown: unknown
    try {
      assertCompatibleReleaseVersion('0.2.9')
    } catch (error) {
      thrown = error
    }
    expect(thrown).toBeInstanceOf(Error)
    expect((thrown as Error).message).toBe(releaseBoundaryErrorKey)
    expect(isReleaseBoundaryError(thrown)).toBe(true)
    expect(
      isReleaseBoundaryError({
        errorCode: 'UPDATER_GENERATION_BLOCKED',
        errorKey: 'UPDATER_GENERATION_BLOCKED',
      }),
    ).toBe(true)
    expect(isReleaseBoundaryError({ errorCode: 'UPDATER_GENERATION_BLOCKED' })).toBe(false)
    expect(isReleaseBoundaryError(null)).toBe(false)
  })
})
