// The wait before a command that failed is tried again: half a second after the first failure,
// doubled after each further one, at most 30 seconds, so that a back end that stays away is asked
// twice a minute and one that is back at once is asked again within a second.

/** The wait before the next try after `failures` failed ones in a row. */
export function retryDelayMs(failures: number): number {
  return Math.min(30_000, 500 * 2 ** Math.min(failures, 6))
}
