import { afterEach, describe, expect, it, vi } from 'vitest'
import { setLocale } from '@/i18n'
import { createLogoutRequest, type LogoutConfirmationTexts } from './logout-confirmation'

// A question and a command the test answers by hand.
function heldLogout() {
  const answers: ((logout: boolean) => void)[] = []
  const replies: { resolve: (reply: string) => void; reject: (refusal: unknown) => void }[] = []
  const asked: LogoutConfirmationTexts[] = []
  const dialog = vi.fn(
    (texts: LogoutConfirmationTexts) =>
      new Promise<boolean>((resolve) => {
        asked.push(texts)
        answers.push(resolve)
      }),
  )
  const logout = vi.fn(
    () => new Promise<string>((resolve, reject) => replies.push({ resolve, reject })),
  )
  return {
    request: createLogoutRequest({ dialog, logout }),
    dialog,
    logout,
    asked,
    answer: (choice: boolean) => answers.shift()?.(choice),
    reply: () => replies.shift()?.resolve('success'),
    refuse: () => replies.shift()?.reject({ code: 'LO0001' }),
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('the logout request', () => {
  afterEach(() => setLocale('en'))

  it.each([
    { name: 'cancelled', logout: false, outcome: 'cancel', started: false, offeredAgain: true },
    { name: 'refused', logout: true, outcome: 'refuse', started: false, offeredAgain: true },
    { name: 'started', logout: true, outcome: 'reply', started: true, offeredAgain: false },
  ] as const)(
    'a logout $name: started $started, offered again $offeredAgain',
    async ({ logout, outcome, started, offeredAgain }) => {
      const held = heldLogout()
      const first = held.request()
      // Chosen again while the question is open: the same question, nothing sent.
      await expect(held.request()).resolves.toBe(false)
      held.answer(logout)
      await settle()
      expect(held.logout).toHaveBeenCalledTimes(logout ? 1 : 0)
      if (logout) {
        // Chosen again while the command has not answered: nothing more is sent.
        await expect(held.request()).resolves.toBe(false)
        if (outcome === 'refuse') held.refuse()
        else held.reply()
      }
      await expect(first).resolves.toBe(started)

      void held.request()
      await settle()
      expect(held.dialog).toHaveBeenCalledTimes(offeredAgain ? 2 : 1)
      expect(held.logout).toHaveBeenCalledTimes(logout ? 1 : 0)
    },
  )

  it.each([
    [
      'en',
      {
        title: 'Confirm Logout',
        message: 'Logging out will save your current workspace and close all open windows.',
        question: 'Continue?',
        confirm: 'Logout',
        cancel: 'Cancel',
      },
    ],
    [
      'zh-CN',
      {
        title: '确认退出登录',
        message: '退出登录将保存当前工作区并关闭所有打开的窗口。',
        question: '是否继续？',
        confirm: '退出登录',
        cancel: '取消',
      },
    ],
  ])('asks in the window language (%s)', async (locale, texts) => {
    setLocale(locale)
    const held = heldLogout()
    void held.request()
    await settle()
    expect(held.asked).toEqual([texts])
  })
})
