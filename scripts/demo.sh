#!/bin/sh
# Installs what the launcher needs, builds it, serves the project's own share
# (share/) over HTTPS on localhost:8443 with a certificate authority made on
# this machine, and runs the launcher in a demo server folder. Run as root.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

if [ "${SKIP_INSTALL:-}" != 1 ]; then
    scripts/install-deps.sh
fi
certs="$repo/build-demo/certs"
if [ ! -f "$certs/demo-server.pem" ]; then
    python3 tests/e2e/certs.py "$certs" demo >/dev/null
fi
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_CA_BUNDLE="$certs/demo-ca.pem" >/dev/null
cmake --build build-demo -j "$(nproc)"

python3 tests/e2e/https_share.py share --port 8443 \
    --cert "$certs/demo-server.pem" --key "$certs/demo-server.key" >/dev/null &
share=$!
trap 'kill $share 2>/dev/null' EXIT
sleep 1

folder="$repo/build-demo/server"
mkdir -p "$folder"
echo "== running the launcher in $folder =="
cd "$folder"
"$repo/build-demo/launcher"
