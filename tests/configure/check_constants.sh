#!/bin/sh
# The build constants are compiled into the program: a malformed one must
# stop the configure step with a message that names it, and good ones must pass.
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
hex64=0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF
passed=0
failed=0

# expect OUTCOME MESSAGE ARGUMENT: OUTCOME is "fails" (MESSAGE must be in the
# error) or "passes".
expect() {
    outcome=$1 message=$2
    shift 2
    rm -rf "$scratch/build"
    if cmake -S "$repo" -B "$scratch/build" "$@" >"$scratch/log" 2>&1; then got=passes; else got=fails; fi
    if [ "$got" = "$outcome" ] && { [ "$outcome" = passes ] || grep -qF "$message" "$scratch/log"; }; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL configure $*: expected it to $outcome ${message:+with '$message'}"
        tail -5 "$scratch/log"
    fi
}

# constant_is NAME VALUE: the last configure step gave the program this constant.
constant_is() {
    if grep -q "$1\[\] = \"$2\"" "$scratch/build/generated/build_constants.h"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL the build constant $1 is not $2"
    fi
}

expect fails "LAUNCHER_FRPC_SHA256: 'abc' is not a SHA-256 digest" -DLAUNCHER_FRPC_SHA256=abc
expect fails "LAUNCHER_FRPC_SHA256:" "-DLAUNCHER_FRPC_SHA256=${hex64}0"
expect fails "LAUNCHER_FRPC_SHA256:" "-DLAUNCHER_FRPC_SHA256=g${hex64#?}"
expect fails "LAUNCHER_SERVER_SHA256 (1.19.4): 'zz' is not a SHA-256 digest" -DLAUNCHER_SERVER_SHA256=1.19.4=zz
expect fails "'1.99' is none of the versions" "-DLAUNCHER_SERVER_SHA256=1.99=$hex64"
expect fails "'nonsense' is not of the form version=digest" -DLAUNCHER_SERVER_SHA256=nonsense
expect fails "LAUNCHER_FILESHARE_HOST: 'a\"b' is not of the form host" '-DLAUNCHER_FILESHARE_HOST=a"b'
expect fails "LAUNCHER_MIRROR_HOST: 'https://x' is not of the form host" -DLAUNCHER_MIRROR_HOST=https://x
expect fails "LAUNCHER_SETTINGS_SHA256: 'abc' is not a SHA-256 digest" -DLAUNCHER_SETTINGS_SHA256=abc
# With no digest named, the default settings' digest is that of the project's own file.
expect passes "" -DLAUNCHER_FILESHARE_HOST=share.example.net:443
constant_is settings_sha256 "$(sha256sum "$repo/share/f/Dr2Fq/settings.json" | cut -d' ' -f1)"
expect passes "" "-DLAUNCHER_FRPC_SHA256=$hex64" "-DLAUNCHER_SERVER_SHA256=1.21.1=$hex64;1.20.6=$hex64" \
    "-DLAUNCHER_SETTINGS_SHA256=$hex64" -DLAUNCHER_FILESHARE_HOST=share.example.net:443
# A pinned digest reaches the program in lower case, whatever case it was given in.
lower=$(echo $hex64 | tr A-F a-f)
constant_is paper_sha256_1_21_1 "$lower"
constant_is settings_sha256 "$lower"

echo "configure: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
