#!/bin/sh
# Installs what the tests need, builds the launcher for POSIX and for Windows,
# and runs every test. Run from anywhere, as root.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

if [ "${SKIP_INSTALL:-}" != 1 ]; then
    scripts/install-deps.sh --tests
fi
jobs=$(nproc)

# The release configuration, both platforms: it must build warning-clean.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-win -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win -j "$jobs"

# The test builds: endpoints on loopback, a test authority made here, and the
# digests of the stand-in files that the test share serves.
share_port=48443
mirror_port=48444
certs="$repo/build-test/certs"
rm -rf "$certs"
python3 tests/e2e/certs.py "$certs" test >/dev/null
python3 tests/e2e/certs.py "$certs" unknown >/dev/null
fixtures=tests/e2e/fixtures
digest() { sha256sum "$1" | cut -d' ' -f1; }
server_digests=""
# 1.21.1 keeps the digest of its published build, as in a release: the
# stand-in jar that the mirror serves for it must fail the check.
for version in 1.20.6 1.19.4 1.18.2 1.16.5 1.14.4 1.12.2; do
    server_digests="$server_digests${server_digests:+;}$version=$(digest $fixtures/paper-$version.jar)"
done
test_constants="-DLAUNCHER_FILESHARE_HOST=localhost:$share_port -DLAUNCHER_MIRROR_HOST=localhost:$mirror_port
    -DLAUNCHER_SERVER_SHA256=$server_digests"

# test_build FOLDER CMAKE_ARGUMENTS...: a test build in FOLDER. Each comes
# twice: pinning the stand-in tunnel client, and pinning none, as a release
# does by default.
test_build() {
    folder=$1
    shift
    # shellcheck disable=SC2086
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
        $test_constants "$@" >/dev/null
    cmake --build "$folder" -j "$jobs"
}

# The tunnel client that the test share serves is the platform's stand-in
# program, so that a verified client can be started: its digest is pinned.
posix_frpc="-DLAUNCHER_FRPC_SHA256=$(digest tests/e2e/posix/recorder.sh)"
posix_ca="-DLAUNCHER_CA_BUNDLE=$certs/test-ca.pem"
test_build build-test "$posix_frpc" "$posix_ca"
test_build build-test-no-frpc-digest "$posix_ca"

# The same test builds with AddressSanitizer and UndefinedBehaviorSanitizer:
# any report makes the launcher exit nonzero and print to standard error,
# which fails its scenario.
test_build build-test-sanitize -DLAUNCHER_SANITIZE=ON "$posix_frpc" "$posix_ca"
test_build build-test-sanitize-no-frpc-digest -DLAUNCHER_SANITIZE=ON "$posix_ca"

# The same test build for Windows, with the stand-in program it starts, the
# tool that holds a file open as another program would, and the tool that
# makes a Wine prefix trust the test authority. Windows keeps its own
# certificate store: no bundle is named.
mkdir -p build-test-win
mingw_cc="x86_64-w64-mingw32-gcc -O2 -static -Wall -Wextra -Werror"
$mingw_cc -municode -o build-test-win/recorder.exe tests/e2e/win/recorder.c
$mingw_cc -municode -o build-test-win/hold_file.exe tests/e2e/win/hold_file.c
$mingw_cc -o build-test-win/trust_ca.exe tests/e2e/win/trust_ca.c -lcrypt32
mingw_toolchain=-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
test_build build-test-win "$mingw_toolchain" \
    -DLAUNCHER_FRPC_SHA256="$(digest build-test-win/recorder.exe)"
test_build build-test-win-no-frpc-digest "$mingw_toolchain"

status=0
sh tests/configure/check_constants.sh || status=1
sh tests/install-deps/check_sources.sh || status=1
python3 tests/e2e/run_e2e.py --launcher build-test/launcher \
    --launcher-no-frpc-digest build-test-no-frpc-digest/launcher --platform posix --certs "$certs" \
    --share-port $share_port --mirror-port $mirror_port || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1 \
    python3 tests/e2e/run_e2e.py --launcher build-test-sanitize/launcher \
    --launcher-no-frpc-digest build-test-sanitize-no-frpc-digest/launcher --platform posix --label sanitized \
    --certs "$certs" --share-port $share_port --mirror-port $mirror_port || status=1

# launcher.exe under Wine, in a prefix made for this run. No window may open
# (there may be no display), and Wine's texts must be English.
wine_file() {
    for path in $(dpkg -L wine64 | grep "/$1\$"); do
        case $path in /usr/share/*) continue ;; esac
        if [ -f "$path" ] && [ -x "$path" ]; then
            echo "$path"
            return 0
        fi
    done
    echo "test.sh: no program $1 in the wine64 package" >&2
    return 1
}
wine=$(wine_file wine64)
wineserver=$(wine_file wineserver64)
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_MESSAGES LC_CTYPE
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/launcher-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
export HOME="${HOME:-$WINEPREFIX}"
wine_cleanup() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap wine_cleanup EXIT
trap 'exit 130' INT TERM HUP
wine_started=$(date +%s)
# wineboot writes to standard error whatever WINEDEBUG says: the prefix is
# made before any run whose output counts.
"$wine" wineboot -i </dev/null >/dev/null 2>&1
"$wineserver" -w
# One server for the whole run keeps each start of a program short. Wine's
# background services start with the first program and keep its standard
# streams: that program is trust_ca.exe, on streams that no test reads.
"$wineserver" -p </dev/null >/dev/null 2>&1
if ! (cd "$certs" && "$wine" "$repo/build-test-win/trust_ca.exe" test-ca.pem \
        </dev/null >/dev/null 2>"$WINEPREFIX/trust_ca.log"); then
    cat "$WINEPREFIX/trust_ca.log" >&2
    echo "test.sh: the Wine prefix does not trust the test authority" >&2
    exit 1
fi
python3 tests/e2e/run_e2e.py --platform wine --launcher build-test-win/launcher.exe \
    --launcher-no-frpc-digest build-test-win-no-frpc-digest/launcher.exe \
    --recorder build-test-win/recorder.exe --hold-file build-test-win/hold_file.exe \
    --wine "$wine" --wine-prefix "$WINEPREFIX" \
    --certs "$certs" --share-port $share_port --mirror-port $mirror_port --label wine || status=1
echo "wine: $(($(date +%s) - wine_started)) s with the prefix" >&2
exit $status
