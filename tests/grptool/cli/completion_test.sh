#!/bin/bash
# Sources the bash completion of grptool ($1) and asks it, as bash would,
# for the words that complete some command lines; with grptool ($2) and the
# demo archive ($3), also for the entry names of extract and info.
set -u
# shellcheck source=/dev/null
source "$1" || exit 1
registered=$(complete -p grptool) || { echo "no completion for grptool"; exit 1; }
function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registered")

folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir disc
touch A.GRP b.grp c.png D.BMP notes.txt grptool-manifest.json

# The completions of the command line "$@" (the last word the one being
# completed), sorted, on one line.
completions() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" grptool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ' -
}

failed=0
expect() {
    local want=$1
    shift
    local got
    got=$(completions "$@")
    if [[ $got != "$want" ]]; then
        echo "'$*': got '$got', expected '$want'"
        failed=1
    fi
}

expect 'diff extract gallery info list pack test' grptool ''
expect 'auto keep' grptool pack --palette ''
expect 'disc' grptool gallery A.GRP -o ''
expect 'test' grptool t
expect '--help --help-all --version' grptool --
expect 'dct lz stored' grptool pack --codec ''
expect 'lz' grptool pack -o X.GRP --codec l
expect '--codec=dct' grptool pack --codec=d
expect 'stored' grptool pack --codec = s
expect '--help --jobs --quiet -h -j -q' grptool test -
expect '' grptool extract -j ''
expect 'A.GRP b.grp disc' grptool test -j 4 ''
expect '--help --json --raw-names' grptool list --
expect 'A.GRP b.grp disc' grptool list ''
expect 'A.GRP b.grp disc' grptool extract -o out ''
expect '' grptool extract A.GRP ''
expect '' grptool extract --output = out A.GRP ''
expect 'A.GRP b.grp disc' grptool extract --output = out ''
expect 'disc' grptool extract A.GRP -o ''
expect '1 10 11 12' grptool extract A.GRP --png --png-level 1
expect 'A.GRP b.grp disc' grptool gallery --png-level 9 ''
expect 'D.BMP c.png disc' grptool pack -o X.GRP --tile 64 ''
expect 'A.GRP b.grp disc' grptool pack -o ''
expect '' grptool pack --scale ''
expect '--help --jobs --json -h -j' grptool diff -
expect 'A.GRP b.grp disc' grptool diff A.GRP ''
expect 'A.GRP b.grp disc' grptool diff -j 2 --json A.GRP ''
expect '' grptool diff A.GRP b.grp ''
expect 'disc grptool-manifest.json' grptool pack -o X.GRP --manifest ''
expect 'A.GRP b.grp disc' grptool pack --manifest grptool-manifest.json --base ''
expect '--manifest' grptool gallery A.GRP --man
expect '--nearest-colours --new-kind' grptool pack --ne

# Entry names, read from the archive by the grptool on the PATH.
if [[ $# -ge 3 ]]; then
    mkdir bin && ln -s "$2" bin/grptool && cp "$3" DEMO.GRP
    PATH=$folder/bin:$PATH
    grptool extract -q DEMO.GRP -o pictures sky &&
        grptool pack -q -o N.GRP 'pictures/SKY.BMP=my [sky]*' || failed=1
    expect 'SHAPES SKY STRIPES SUNSET' grptool extract DEMO.GRP s
    expect 'SHAPES SKY STRIPES SUNSET' grptool extract -o out --png DEMO.GRP TITLE S
    expect 'TITLE' grptool info DEMO.GRP ti
    expect '' grptool info DEMO.GRP TITLE ''
    expect '' grptool extract - ''
    expect '' grptool extract missing.grp ''
    mkfifo fifo && expect '' grptool extract fifo ''
    # Quoted for the shell, the pattern's characters escaped for extract.
    expect "my\\ \\\\\\[sky\\\\\\]\\\\\\*" grptool extract N.GRP M
fi
exit $failed
