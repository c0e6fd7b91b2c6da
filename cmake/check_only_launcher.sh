#!/bin/sh
# The compiler and linker launcher of code that a build checks but does not run (the benchmarks in
# a build with tests; OZMIRA_BENCH_CHECK_ONLY): a compile stops after its semantic checks
# (-fsyntax-only: every error of the language, templates instantiated, dependency file written),
# and a link writes a stub in place of the binary, so the build stays up to date and a stray run
# says what to build instead. Usage: check_only_launcher.sh compile|link <command...>
set -eu
mode=$1
shift
# The output the build expects: the argument after -o.
out=
previous=
for arg in "$@"; do
  [ "$previous" = "-o" ] && out=$arg
  previous=$arg
done
[ -n "$out" ] || { echo "check_only_launcher.sh: no -o in: $*" >&2; exit 2; }
case $mode in
  compile)
    # The compiler cache has nothing to store for a compile that writes no object.
    case $(basename "$1") in ccache | sccache) shift ;; esac
    "$@" -fsyntax-only
    : >"$out"
    ;;
  link)
    name=$(basename "$out")
    cat >"$out" <<STUB
#!/bin/sh
echo "$name: this build only checks that it compiles; run it from the bench preset's build" >&2
exit 1
STUB
    chmod +x "$out"
    ;;
  *)
    echo "check_only_launcher.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
