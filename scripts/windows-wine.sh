#!/usr/bin/env bash
# Runs a command with the Wine environment of the Windows tests:
#
#   bash scripts/windows-wine.sh PREFIX [--env NAME]... wine program.exe args...
#
# No Mono or Gecko installers; no crash debugger (it prints a register dump on
# standard output and makes wine exit 0 after a crash); system messages in a fixed
# language; no display.
#
# Wine sets some variables itself (LOCALAPPDATA, APPDATA, TEMP, ...), whatever the
# Unix environment holds. Each --env NAME hands the Unix value of NAME to the
# program all the same (unset when it is unset), by starting it through cmd.
#
# Wine now and then ends a program with status 1 before the program has run at
# all, without a word on either output: seen in 3 of 19 runs of the Windows tests
# (about 1 in 1,000 wine starts), once on a test program, once on test discovery
# and once on winepath. A test program always prints, so a wine run of one that
# ends so is made once more. Programs started through cmd (--env) are not: they
# may leave a child that writes later, so their output cannot be held back; the
# end-to-end test retries those itself.
set -eu
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LC_ALL=C.UTF-8
unset DISPLAY

carried=()
while [[ ${1:-} == --env ]]; do
  carried+=("$2")
  shift 2
done
# Runs "$@" with both outputs held in files, once more when it ends with status 1
# and printed nothing; then passes the outputs on and ends with its status.
run_retrying_silent_failure() {
  local out err status
  out=$(mktemp) err=$(mktemp)
  for _ in 1 2; do
    status=0
    "$@" >"$out" 2>"$err" || status=$?
    [[ $status == 1 && ! -s $out && ! -s $err ]] || break
  done
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  return "$status"
}

if ((${#carried[@]} == 0)); then
  [[ ${1:-} == wine ]] || exec "$@"
  status=0
  run_retrying_silent_failure "$@" || status=$?
  exit "$status"
fi

# "wine program args": cmd sets the variables, then runs the program by its
# Windows path. A value ends at "&&", so it must hold none of cmd's & | < > ^ %;
# wine escapes inner double quotes, which cmd does not undo, so the program's
# path and the arguments go unquoted and must hold no blanks.
wine_command=$1
program=$(run_retrying_silent_failure winepath -w "$2" 2>/dev/null)
shift 2
line=""
for name in "${carried[@]}"; do
  if [[ -v $name ]]; then
    line+="set $name=${!name}&& "
  else
    line+="set $name=&& "
  fi
done
line+="$program"
for argument in "$@"; do
  line+=" $argument"
done
exec "$wine_command" cmd /c "$line"
