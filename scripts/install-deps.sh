#!/bin/sh
# Installs what the launcher needs from Debian's archive, as root.
#   install-deps.sh          build and demo (native build)
#   install-deps.sh --tests  also the Windows cross build and Wine
set -eu

# nlohmann-json 3.11.3 comes from Debian 13 (trixie), pinned so that no other
# package is taken from that release.
if [ ! -f /etc/apt/sources.list.d/launcher-trixie.sources ]; then
    cat > /etc/apt/sources.list.d/launcher-trixie.sources <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    cat > /etc/apt/preferences.d/launcher-trixie <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 1

Package: nlohmann-json3-dev
Pin: release n=trixie
Pin-Priority: 990
PIN
fi

packages="build-essential cmake nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl python3"
if [ "${1:-}" = "--tests" ]; then
    # Wine's TLS (urlmon over schannel) loads GnuTLS, which its packages
    # only recommend.
    packages="$packages g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 wine64 libgnutls30"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $packages
