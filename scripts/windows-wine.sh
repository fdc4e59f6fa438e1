#!/usr/bin/env bash
# Runs a command with the Wine environment of the Windows tests:
#
#   bash scripts/windows-wine.sh PREFIX wine program.exe args...
#
# No Mono or Gecko installers; no crash debugger (it prints a register dump on
# standard output and makes wine exit 0 after a crash); system messages in a fixed
# language; no display.
set -eu
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LC_ALL=C.UTF-8
unset DISPLAY
exec "$@"
