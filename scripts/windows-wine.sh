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
if ((${#carried[@]} == 0)); then
  exec "$@"
fi

# "wine program args": cmd sets the variables, then runs the program by its
# Windows path. A value ends at "&&", so it must hold none of cmd's & | < > ^ %;
# wine escapes inner double quotes, which cmd does not undo, so the program's
# path and the arguments go unquoted and must hold no blanks.
wine_command=$1
program=$(winepath -w "$2" 2>/dev/null)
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
