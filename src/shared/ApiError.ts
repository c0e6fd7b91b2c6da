// The error record of every command failure, event and stored record, as it arrives from the
// back end. Written by hand until the record definitions are generated from the back end's own
// declarations; keep it in this one file so that the generated file can replace it.

/** One named value of an error: a placeholder value or a detail such as "operation_outcome". */
export interface ApiErrorField {
  key: string
  value: string
}

/** The one error record shared by the desktop program, the broker workers and the front end. */
export interface ApiError {
  /** Catalogue code as the raiser gave it ("NT0002", "OR0001", "VKM0002"); never normalised. */
  errorCode: string
  /** English message: the catalogue template with its placeholders filled, or the raiser's own text. */
  errorMsg: string
  /** Action word from the catalogue ("RETRY", "CONTACT_SUPPORT", ...); always sent, null when none. */
  errorAction: string | null
  /** Localisation key: the code, or the code, a dot and a camelCase reason ("NT0002.portUnavailable"). */
  errorKey?: string | null
  /** Named values in the order in which they were added. */
  errorFields?: ApiErrorField[]
}

/** The reply of every command that succeeds; a failed command rejects with a bare ApiError. */
export interface ApiResult<T> {
  result: T
}
