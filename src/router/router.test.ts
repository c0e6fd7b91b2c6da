import { describe, expect, it, vi } from 'vitest'
import { sessionGuard, type GuardAuth } from './index'

function auth(signedIn: boolean, fails = false): GuardAuth {
  return {
    loadAuth: fails
      ? vi.fn().mockRejectedValue(new Error('no shell'))
      : vi.fn().mockResolvedValue(undefined),
    isAuthenticated: signedIn,
  }
}

describe('the session guard', () => {
  it.each([
    ['/login', {}, false, true],
    ['/login', {}, true, { path: '/main' }],
    ['/main', { requiresAuth: true }, false, { path: '/login' }],
    ['/main', { requiresAuth: true }, true, true],
    ['/monitoring', { requiresAuth: true }, false, { path: '/login' }],
    ['/strategy-contract-editor', { requiresAuth: true }, false, { path: '/login' }],
    ['/popup', {}, false, true],
  ])('%s (%j) with a session %s goes to %j', async (path, meta, signedIn, expected) => {
    const guard = auth(signedIn)
    expect(await sessionGuard({ path, meta }, guard)).toEqual(expected)
    expect(guard.loadAuth).toHaveBeenCalledTimes(1)
  })

  it('treats a session that cannot be read as none', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(
      await sessionGuard({ path: '/main', meta: { requiresAuth: true } }, auth(false, true)),
    ).toEqual({
      path: '/login',
    })
  })
})
