import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type {
  ApplicationStartupProgress,
  LoginPreferences,
  LoginRequest,
  UserSession,
} from '@/shared/events.generated'
import type { StartupProgressHandler } from '@/application/auth'
import { REMEMBERED_MENU_CLOSE_DELAY_MS, useLoginForm, type LoginFormDeps } from './login-form'

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function preferences(username: string, password: string | null, names: string[]): LoginPreferences {
  return {
    username,
    password,
    remember_credentials: password !== null,
    recent_usernames: names,
  }
}

function form(overrides: Partial<LoginFormDeps> = {}) {
  const deps: LoginFormDeps = {
    getLoginPreferences: vi.fn().mockResolvedValue(preferences('', null, [])),
    login: vi.fn().mockResolvedValue(null),
    errorText: (error) =>
      typeof error === 'object' && error !== null && 'errorMsg' in error
        ? String((error as { errorMsg: string }).errorMsg)
        : undefined,
    requiredText: (field) => (field === 'username' ? 'Username' : 'Password') + ' is required',
    fallbackErrorText: () => 'Invalid username or password',
    ...overrides,
  }
  return { deps, form: useLoginForm(deps) }
}

const settle = async () => {
  await Promise.resolve()
  await nextTick()
  await nextTick()
}

describe('the login preferences', () => {
  it('applies only the later of two requests', async () => {
    const first = deferred<LoginPreferences>()
    const second = deferred<LoginPreferences>()
    const getLoginPreferences = vi
      .fn()
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise)
    const { form: f } = form({ getLoginPreferences })
    const a = f.loadPreferences()
    const b = f.loadPreferences('bob')
    second.resolve(preferences('bob', 'b-pw', ['bob', 'alice']))
    await b
    expect(f.loadingRememberedCredentials.value).toBe(false)
    first.resolve(preferences('alice', 'a-pw', ['alice']))
    await a
    expect(f.username.value).toBe('bob')
    expect(f.password.value).toBe('b-pw')
    expect(f.rememberCredentials.value).toBe(true)
    expect(f.recentUsernames.value).toEqual(['bob', 'alice'])
  })

  it('keeps loading while a newer request runs', async () => {
    const first = deferred<LoginPreferences>()
    const second = deferred<LoginPreferences>()
    const getLoginPreferences = vi
      .fn()
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise)
    const { form: f } = form({ getLoginPreferences })
    const a = f.loadPreferences()
    void f.loadPreferences()
    first.resolve(preferences('', null, []))
    await a
    expect(f.loadingRememberedCredentials.value).toBe(true)
  })

  it('fills a profile without a password with an empty one', async () => {
    const { form: f } = form({
      getLoginPreferences: vi.fn().mockResolvedValue(preferences('carol', null, ['carol'])),
    })
    f.password.value = 'typed'
    await f.loadPreferences()
    expect(f.password.value).toBe('')
    expect(f.rememberCredentials.value).toBe(false)
  })
})

describe('what the trader types while the preferences are on their way', () => {
  interface Case {
    typed: { username?: string; password?: string }
    // The answer to the page's first request (the last profile), then to each request after it.
    answers: LoginPreferences[]
    shown: { username: string; password: string; remember: boolean }
    asked: (string | undefined)[]
  }
  const bob = preferences('bob', 'b-pw', ['bob', 'alice'])
  const alice = preferences('alice', 'a-pw', ['bob', 'alice'])
  const cases: [string, Case][] = [
    [
      'nothing typed: the answer fills every field',
      {
        typed: {},
        answers: [bob],
        shown: { username: 'bob', password: 'b-pw', remember: true },
        asked: [undefined],
      },
    ],
    [
      'a name typed before a first answer without one: the name stays',
      {
        typed: { username: 'carol' },
        answers: [preferences('', null, [])],
        shown: { username: 'carol', password: '', remember: false },
        asked: [undefined],
      },
    ],
    [
      'another name typed: it stays, without the remembered password',
      {
        typed: { username: 'carol' },
        answers: [bob],
        shown: { username: 'carol', password: '', remember: false },
        asked: [undefined],
      },
    ],
    [
      'the remembered name typed: it stays, with its password',
      {
        typed: { username: 'bob ' },
        answers: [bob],
        shown: { username: 'bob ', password: 'b-pw', remember: true },
        asked: [undefined],
      },
    ],
    [
      'only a password typed: the name is filled, the password stays',
      {
        typed: { password: 'mine' },
        answers: [bob],
        shown: { username: 'bob', password: 'mine', remember: true },
        asked: [undefined],
      },
    ],
    [
      'another name and a password typed: both stay',
      {
        typed: { username: 'carol', password: 'mine' },
        answers: [bob],
        shown: { username: 'carol', password: 'mine', remember: false },
        asked: [undefined],
      },
    ],
    [
      'another remembered name typed: its own preferences come',
      {
        typed: { username: 'alice' },
        answers: [bob, alice],
        shown: { username: 'alice', password: 'a-pw', remember: true },
        asked: [undefined, 'alice'],
      },
    ],
    [
      'another remembered name and a password typed: its box comes, the password stays',
      {
        typed: { username: 'alice', password: 'mine' },
        answers: [bob, alice],
        shown: { username: 'alice', password: 'mine', remember: true },
        asked: [undefined, 'alice'],
      },
    ],
  ]
  it.each(cases)('%s', async (_, { typed, answers, shown, asked }) => {
    const first = deferred<LoginPreferences>()
    const getLoginPreferences = vi.fn().mockReturnValueOnce(first.promise)
    for (const answer of answers.slice(1)) getLoginPreferences.mockResolvedValueOnce(answer)
    const { form: f } = form({ getLoginPreferences })
    const loading = f.loadPreferences()
    // Keystrokes, each as the field's model takes it, while the answer is on its way.
    if (typed.username !== undefined) f.username.value = typed.username
    await settle()
    if (typed.password !== undefined) f.password.value = typed.password
    await settle()
    first.resolve(answers[0]!)
    await loading
    await settle()
    await settle()
    expect({
      username: f.username.value,
      password: f.password.value,
      remember: f.rememberCredentials.value,
    }).toEqual(shown)
    expect(f.recentUsernames.value).toEqual(answers.at(-1)!.recent_usernames)
    expect(getLoginPreferences.mock.calls.map((call) => call[0])).toEqual(asked)
    expect(f.loadingRememberedCredentials.value).toBe(false)
  })

  it('signs in with a name typed before the page had read the last profile', async () => {
    const answer = deferred<LoginPreferences>()
    const { form: f, deps } = form({ getLoginPreferences: vi.fn().mockReturnValue(answer.promise) })
    const loading = f.loadPreferences()
    f.username.value = 'trader'
    await settle()
    answer.resolve(preferences('', null, []))
    await loading
    await settle()
    f.password.value = 'pw'
    await f.submit()
    expect(f.fieldErrors.value).toEqual({ username: '', password: '' })
    expect(deps.login).toHaveBeenCalledWith(
      { username: 'trader', password: 'pw', remember_credentials: false },
      expect.any(Function),
    )
  })
})

describe('the user name watcher', () => {
  async function remembered() {
    const getLoginPreferences = vi
      .fn()
      .mockResolvedValueOnce(preferences('alice', 'a-pw', ['alice', 'bob']))
      .mockResolvedValue(preferences('bob', 'b-pw', ['alice', 'bob']))
    const made = form({ getLoginPreferences })
    await made.form.loadPreferences()
    await settle()
    return { ...made, getLoginPreferences }
  }

  it('does not reload the name that the preferences just filled in', async () => {
    const { getLoginPreferences } = await remembered()
    expect(getLoginPreferences).toHaveBeenCalledTimes(1)
  })

  it('clears password and check box for a name that is not remembered', async () => {
    const { form: f, getLoginPreferences } = await remembered()
    f.username.value = 'zed'
    await settle()
    expect(f.password.value).toBe('')
    expect(f.rememberCredentials.value).toBe(false)
    expect(getLoginPreferences).toHaveBeenCalledTimes(1)
  })

  it('loads the preferences of a typed remembered name, compared trimmed', async () => {
    const { form: f, getLoginPreferences } = await remembered()
    f.username.value = '  alice '
    await settle()
    expect(getLoginPreferences).toHaveBeenCalledTimes(1)
    f.username.value = ' bob'
    await settle()
    expect(getLoginPreferences).toHaveBeenLastCalledWith('bob')
    await settle()
    expect(f.password.value).toBe('b-pw')
  })

  it('picks a remembered name with one preferences request and clears the errors', async () => {
    const { form: f, getLoginPreferences } = await remembered()
    f.showRememberedUsernames.value = true
    f.error.value = 'old'
    f.fieldErrors.value.username = 'Username is required'
    await f.selectRememberedUsername('bob')
    await settle()
    expect(getLoginPreferences).toHaveBeenCalledTimes(2)
    expect(getLoginPreferences).toHaveBeenLastCalledWith('bob')
    expect(f.username.value).toBe('bob')
    expect(f.password.value).toBe('b-pw')
    expect(f.showRememberedUsernames.value).toBe(false)
    expect(f.error.value).toBe('')
    expect(f.fieldErrors.value.username).toBe('')
  })
})

describe('the remembered names drop-down', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('opens only with names, and closes 120 ms after leaving unless the pointer returns', async () => {
    vi.useFakeTimers()
    const { form: f } = form({
      getLoginPreferences: vi.fn().mockResolvedValue(preferences('a', 'pw', ['a'])),
    })
    f.openRememberedUsernames()
    expect(f.showRememberedUsernames.value).toBe(false)
    await f.loadPreferences()
    f.openRememberedUsernames()
    expect(f.showRememberedUsernames.value).toBe(true)

    f.scheduleMenuClose()
    vi.advanceTimersByTime(REMEMBERED_MENU_CLOSE_DELAY_MS - 1)
    expect(f.showRememberedUsernames.value).toBe(true)
    f.cancelMenuClose()
    vi.advanceTimersByTime(REMEMBERED_MENU_CLOSE_DELAY_MS)
    expect(f.showRememberedUsernames.value).toBe(true)

    f.scheduleMenuClose()
    vi.advanceTimersByTime(REMEMBERED_MENU_CLOSE_DELAY_MS)
    expect(f.showRememberedUsernames.value).toBe(false)

    f.toggleRememberedUsernames()
    expect(f.showRememberedUsernames.value).toBe(true)
    f.toggleRememberedUsernames()
    expect(f.showRememberedUsernames.value).toBe(false)
  })
})

describe('the sign-in', () => {
  it.each([
    ['   ', 'pw', 'Username is required', ''],
    ['alice', '  ', '', 'Password is required'],
    ['', '', 'Username is required', 'Password is required'],
  ])('refuses user %j with password %j without calling', async (user, pw, userError, pwError) => {
    const { form: f, deps } = form()
    f.username.value = user
    f.password.value = pw
    await f.submit()
    expect(deps.login).not.toHaveBeenCalled()
    expect(f.fieldErrors.value).toEqual({ username: userError, password: pwError })
    expect(f.isLoggingIn.value).toBe(false)
    f.clearFieldError('username')
    expect(f.fieldErrors.value.username).toBe('')
  })

  it('sends the fields as typed and shows progress only while it runs', async () => {
    const answer = deferred<UserSession | null>()
    let report: StartupProgressHandler | undefined
    const login = vi.fn((_request: LoginRequest, onProgress?: StartupProgressHandler) => {
      report = onProgress
      return answer.promise
    })
    const { form: f } = form({ login })
    f.username.value = ' alice '
    f.password.value = ' pw '
    f.rememberCredentials.value = true
    const run = f.submit()
    await f.submit()
    expect(login).toHaveBeenCalledTimes(1)
    expect(login.mock.calls[0]?.[0]).toEqual({
      username: ' alice ',
      password: ' pw ',
      remember_credentials: true,
    })
    const progress: ApplicationStartupProgress = { workers: [] }
    report?.(progress)
    expect(f.startupProgress.value).toEqual(progress)
    answer.resolve({ username: 'alice', token: 't', trader_accs: [] })
    await run
    expect(f.isLoggingIn.value).toBe(false)
    expect(f.startupProgress.value).toBeNull()
    report?.({ workers: [] })
    expect(f.startupProgress.value).toBeNull()
  })

  it.each([
    [{ errorCode: 'US0002', errorMsg: 'Halvo is busy', errorAction: null }, 'Halvo is busy'],
    ['Command login not found', 'Invalid username or password'],
  ])('shows the refusal %j as %j and keeps the fields', async (refusal, text) => {
    const { form: f } = form({ login: vi.fn().mockRejectedValue(refusal) })
    f.username.value = 'alice'
    await settle()
    f.password.value = 'pw'
    await f.submit()
    expect(f.error.value).toBe(text)
    expect(f.username.value).toBe('alice')
    expect(f.password.value).toBe('pw')
    expect(f.isLoggingIn.value).toBe(false)
  })

  it('drops what a run answers after the page has gone', async () => {
    const answer = deferred<UserSession | null>()
    let report: StartupProgressHandler | undefined
    const { form: f } = form({
      login: (_request, onProgress) => {
        report = onProgress
        return answer.promise
      },
    })
    f.username.value = 'alice'
    f.password.value = 'pw'
    const run = f.submit()
    f.dispose()
    report?.({ workers: [] })
    expect(f.startupProgress.value).toBeNull()
    answer.reject({ errorCode: 'LO0001', errorMsg: 'late', errorAction: null })
    await run
    expect(f.error.value).toBe('')
    expect(f.isLoggingIn.value).toBe(true)
  })
})
