#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: the emulator that
# CTest puts in front of every test of that build.
#
# Wine keeps its state in a prefix. Unless WINEPREFIX names one, the prefix
# is a folder of its own under the temporary folder, made on first use, so
# that the user's own ~/.wine is never touched.
set -euo pipefail

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="${TMPDIR:-/tmp}/grp2bmp-wine-$(id -u)"
fi
mkdir -p "$WINEPREFIX"
(
    # Tests run in parallel: one of them prepares Wine, the others wait.
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 9>&-
        wineserver -w  # until the server that made the prefix has saved it
    fi
    # Wine's server stays up between the runs, and so do the services
    # that the first run starts. They are started here, apart from the
    # caller's output: a service that inherited a test's output pipe
    # would keep it open, and CTest waiting for it, as long as it runs.
    # (When a server is up already, "wineserver -p" fails at once.) Nor
    # may they inherit the lock.
    if wineserver -p 120 </dev/null >/dev/null 2>&1 9>&-; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$WINEPREFIX.lock"

# A Windows program ends its lines with "\r\n". The list of tests that
# GoogleTest prints is read by CMake, which splits it at "\n" only.
for arg in "$@"; do
    if [ "$arg" = --gtest_list_tests ]; then
        wine "$@" | tr -d '\r'
        exit "${PIPESTATUS[0]}"
    fi
done
exec wine "$@"
