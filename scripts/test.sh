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
# 1.21.1 stays unpinned, as in a release build: its download must be refused.
for version in 1.20.6 1.19.4 1.18.2 1.16.5 1.14.4 1.12.2; do
    server_digests="$server_digests${server_digests:+;}$version=$(digest $fixtures/paper-$version.jar)"
done
test_constants="-DLAUNCHER_FILESHARE_HOST=localhost:$share_port -DLAUNCHER_MIRROR_HOST=localhost:$mirror_port
    -DLAUNCHER_FRPC_SHA256=$(digest $fixtures/frpc_windows_386.exe) -DLAUNCHER_SERVER_SHA256=$server_digests"

# shellcheck disable=SC2086
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    $test_constants -DLAUNCHER_CA_BUNDLE="$certs/test-ca.pem" >/dev/null
cmake --build build-test -j "$jobs"

# The same test build with AddressSanitizer and UndefinedBehaviorSanitizer:
# any report makes the launcher exit nonzero and print to standard error,
# which fails its scenario.
# shellcheck disable=SC2086
cmake -S . -B build-test-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DLAUNCHER_SANITIZE=ON $test_constants -DLAUNCHER_CA_BUNDLE="$certs/test-ca.pem" >/dev/null
cmake --build build-test-sanitize -j "$jobs"

status=0
python3 tests/e2e/run_e2e.py --launcher build-test/launcher --platform posix --certs "$certs" \
    --share-port $share_port --mirror-port $mirror_port || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1 \
    python3 tests/e2e/run_e2e.py --launcher build-test-sanitize/launcher --platform posix --label sanitized \
    --certs "$certs" --share-port $share_port --mirror-port $mirror_port || status=1
exit $status
