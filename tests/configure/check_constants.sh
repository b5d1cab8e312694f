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
# With no digest named, the default settings' digest is that of the project's
# own file, every server build of the menu is pinned to its published digest,
# and no tunnel client is pinned.
paper_1_19_4=e587d78cba3e99ef8c4bc24cf20cc3bdbbe89e33b0b572070446af4eb6be5ccf
expect passes "" -DLAUNCHER_FILESHARE_HOST=share.example.net:443
constant_is settings_sha256 "$(sha256sum "$repo/share/f/Dr2Fq/settings.json" | cut -d' ' -f1)"
constant_is paper_sha256_1_21_1 7943230c80b9dba6df2208f25701ae5327267925848479e5ed65ca41a1e78f53
constant_is paper_sha256_1_20_6 84e14605acc369bf66a0bc09cb2d70c329ac2c6cde1d985c465b974877cc2ba3
constant_is paper_sha256_1_19_4 $paper_1_19_4
constant_is paper_sha256_1_18_2 0578f18f4d632b494b468ec56b3b414b5b56fea087ee7d39cf6dcdf4c9d01f05
constant_is paper_sha256_1_16_5 e67da4851d08cde378ab2b89be58849238c303351ed2482181a99c2c2b489276
constant_is paper_sha256_1_14_4 bd8ec5cdb22370d37816a6de26798df3d2b0d6f9c7c96c88ca45a1303fea50e8
constant_is paper_sha256_1_12_2 3a2041807f492dcdc34ebb324a287414946e3e05ec3df6fd03f5b5f7d9afc210
constant_is frpc_sha256 ""
expect passes "" "-DLAUNCHER_FRPC_SHA256=$hex64" "-DLAUNCHER_SERVER_SHA256=1.21.1=$hex64;1.20.6=$hex64" \
    "-DLAUNCHER_SETTINGS_SHA256=$hex64" -DLAUNCHER_FILESHARE_HOST=share.example.net:443
# A pinned digest reaches the program in lower case, whatever case it was
# given in; a version that is not named keeps its own.
lower=$(echo $hex64 | tr A-F a-f)
constant_is paper_sha256_1_21_1 "$lower"
constant_is settings_sha256 "$lower"
constant_is paper_sha256_1_19_4 $paper_1_19_4

echo "configure: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
