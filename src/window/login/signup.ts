// The "Create an Account" dialog's check and the address of the maker's sign-up page. The address
// is a build setting (VITE_OZMIRA_SIGNUP_URL); its default stays on a reserved name so that no
// build can send a user's details to a host nobody chose.

import { invoke, shellBridge } from '@/shell'

export const DEFAULT_SIGNUP_URL = 'https://signup.ozmira.example/'

export interface SignupForm {
  fullName: string
  email: string
  company: string
  phone: string
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

export function signupBaseUrl(): string {
  const configured = import.meta.env.VITE_OZMIRA_SIGNUP_URL
  return typeof configured === 'string' && configured.trim() !== ''
    ? configured.trim()
    : DEFAULT_SIGNUP_URL
}

/** A name and an e-mail address of the form "a@b.c", each without white space or a second "@". */
export function isSignupFormValid(form: SignupForm): boolean {
  return form.fullName.trim() !== '' && EMAIL_PATTERN.test(form.email.trim())
}

/** The sign-up page with the form's values; company and phone only when filled. */
export function signupUrl(base: string, form: SignupForm): string {
  const url = new URL(base)
  url.searchParams.set('name', form.fullName.trim())
  url.searchParams.set('email', form.email.trim())
  if (form.company.trim() !== '') url.searchParams.set('company', form.company.trim())
  if (form.phone.trim() !== '') url.searchParams.set('phone', form.phone.trim())
  return url.href
}

/**
 * Opens the address outside the program: with the desktop's handler through the opener, or, in a
 * plain browser, in a new context that cannot reach back to this page.
 */
export async function openExternal(url: string): Promise<void> {
  if (shellBridge() !== undefined) {
    await invoke('plugin:opener|open_url', { url })
    return
  }
  window.open(url, '_blank', 'noopener,noreferrer')
}
