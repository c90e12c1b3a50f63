# What tests/wine/run-e2e and tests/wine/run-dialog share: their arguments,
# the test archive and the native program's run over it (the reference),
# Wine's prefix and drive letters, and the checks. Sourced, not run.
#
#   SCRIPT NATIVE_BUILD WINDOWS_BUILD
# NATIVE_BUILD holds src/grp2bmp and tests/wine/make_wine_archive of a
# native build, WINDOWS_BUILD src/grp2bmp.exe of a mingw build. WINEPREFIX
# is used when set (drive letters are added to it and removed again, and
# Wine programs running in it may be ended); otherwise a prefix is made in
# the test's temporary folder.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 NATIVE_BUILD WINDOWS_BUILD" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native_exe=$(realpath "$1/src/grp2bmp")
make_archive=$(realpath "$1/tests/wine/make_wine_archive")
windows_exe=$(realpath "$2/src/grp2bmp.exe")

work=$(mktemp -d "${TMPDIR:-/tmp}/grp2bmp-wine-test.XXXXXX")
own_prefix=false
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$work/prefix"
    own_prefix=true
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine gives its programs' files names beyond ASCII only under a UTF-8
# locale of this system (C.UTF-8, which every system has, unless a test
# names another); under any other, creating such a file fails.
export LC_ALL="${LC_ALL:-C.UTF-8}"
drives=()

cleanup() {
    local drive
    for drive in "${drives[@]}"; do rm -f "$WINEPREFIX/dosdevices/$drive"; done
    if $own_prefix; then wineserver -k 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Runs a Windows program under Wine (the prefix made on first use).
wine_run() { "$root/cmake/wine-run.sh" "$@"; }

# Maps drive letter $1 (lower case, e.g. "q:") to folder $2.
map_drive() {
    wine_run cmd /c exit </dev/null >/dev/null 2>&1  # makes the prefix
    ln -sfn "$2" "$WINEPREFIX/dosdevices/$1"
    drives+=("$1")
}

# A copy of the Windows program in folder $1.
install_windows() {
    mkdir -p "$1"
    cp "$windows_exe" "$1/grp2bmp.exe"
}

# What a Windows program printed, with its "\r\n" line ends made "\n".
unix_text() { sed 's/\r$//' "$1"; }

# The BMP files of a folder, one name a line.
bmp_files() { (cd "$1" && find . -maxdepth 1 -name '*.BMP' -printf '%f\n' | LC_ALL=C sort); }

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1"; }

# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" == "$3" ]; then
        pass "$1"
    else
        fail "$1"
        printf '  expected: %q\n  actual:   %q\n' "$2" "$3"
    fi
}

# Folder $2 holds exactly the BMP files of folder $1, byte for byte.
expect_same_files() {
    local name=$1 want=$2 have=$3 f differ=""
    if [ "$(bmp_files "$want")" != "$(bmp_files "$have")" ]; then
        fail "$name: the same files"
        diff <(bmp_files "$want") <(bmp_files "$have") | sed 's/^/  /' || true
        return
    fi
    while read -r f; do
        cmp -s "$want/$f" "$have/$f" || differ+=" $f"
    done < <(bmp_files "$want")
    if [ -z "$differ" ]; then
        pass "$name: the same files, byte for byte ($(bmp_files "$want" | wc -l) files)"
    else
        fail "$name: files differ:$differ"
    fi
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# The archive, on a folder of its own, and the native program's run over it:
# what every Windows run is compared with.
mkdir -p "$work/disc" "$work/native"
"$make_archive" "$work/disc/GRAPH.GRP"
cp "$native_exe" "$work/native/grp2bmp"
native_status=0
(cd "$work/native" && ./grp2bmp >"$work/native.out" 2>"$work/native.err" \
    <<<"$work/disc/GRAPH.GRP") || native_status=$?
if [ "$native_status" -ne 0 ] || [ -z "$(bmp_files "$work/native")" ]; then
    echo "the native grp2bmp failed on the test archive (exit code $native_status)" >&2
    cat "$work/native.err" >&2
    exit 1
fi
