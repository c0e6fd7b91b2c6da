# shellcheck shell=bash
# Sourced by scripts/build-wasm and scripts/build-front-end: whether a build's output is current.
#
#     up_to_date STAMP INPUT...
#
# Succeeds when STAMP exists and no INPUT was changed after it: an input is a file, or a folder and
# everything in it (a folder's own time changes when an entry is added, removed or renamed, so a
# deleted source counts too). Otherwise fails and leaves the first changed input in
# `changed_input` (the stamp itself when it is missing). Inputs that do not exist are skipped.
up_to_date() {
  local stamp=$1 input
  shift
  changed_input=$stamp
  [[ -e $stamp ]] || return 1
  for input in "$@"; do
    [[ -e $input ]] || continue
    changed_input=$(find "$input" -newer "$stamp" -print -quit)
    [[ -z $changed_input ]] || return 1
  done
  changed_input=
}
