#!/bin/sh
# Installs what the launcher needs from Debian's archive, as root.
#   install-deps.sh          build and demo (native build)
#   install-deps.sh --tests  also the Windows cross build and Wine
# INSTALL_DEPS_ROOT, empty unless set, is put before every system path read or
# written here (/etc/os-release and /etc/apt), so that a test can run this on
# files of its own.
set -eu
root=${INSTALL_DEPS_ROOT:-}
os_release=$root/etc/os-release
deb822_sources=$root/etc/apt/sources.list.d/debian.sources
oneline_sources=$root/etc/apt/sources.list

# nlohmann-json 3.11.3 comes from Debian 13 (trixie), pinned so that no other
# package is taken from that release. Trixie is taken from the archive that
# this machine's own release comes from, with the same signing key: the first
# address of the "deb" source whose suite is this release's codename, from
# debian.sources (Debian 12 and later) or else from sources.list.
codename=""
if [ -f "$os_release" ]; then
    codename=$(sed -n 's/^VERSION_CODENAME=//p' "$os_release" | tr -d "\"'" | sed -n 1p)
fi
if [ -z "$codename" ]; then
    echo "install-deps.sh: no VERSION_CODENAME in $os_release: cannot tell which apt source is this release's" >&2
    exit 1
fi

# Prints the address, then the Signed-By field (all its lines) if the stanza
# has one.
from_deb822() {
    awk -v codename="$codename" '
        function has(list, word,   words, n, i) {
            n = split(list, words)
            for (i = 1; i <= n; i++) if (words[i] == word) return 1
            return 0
        }
        function stanza_end(   addresses) {
            split(uris, addresses)
            if (!found && enabled && has(types, "deb") && has(suites, codename) && addresses[1] != "") {
                print addresses[1]
                if (signed_by != "") print signed_by
                found = 1
            }
            types = ""; uris = ""; suites = ""; signed_by = ""; enabled = 1; field = ""
        }
        BEGIN { enabled = 1 }
        { sub(/\r$/, "") }
        /^#/ { next }
        /^[ \t]*$/ { stanza_end(); next }
        /^[ \t]/ {
            if (field == "types") types = types " " $0
            else if (field == "uris") uris = uris " " $0
            else if (field == "suites") suites = suites " " $0
            else if (field == "signed-by") signed_by = signed_by "\n" $0
            next
        }
        {
            colon = index($0, ":")
            if (colon == 0) { field = ""; next }
            field = tolower(substr($0, 1, colon - 1))
            value = substr($0, colon + 1)
            sub(/^[ \t]+/, "", value)
            sub(/[ \t]+$/, "", value)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "signed-by") signed_by = "Signed-By:" (value == "" ? "" : " " value)
            else if (field == "enabled") enabled = tolower(value) != "no"
        }
        END { stanza_end() }
    ' "$1"
}

# The same from the one-line format: deb [options] URI SUITE COMPONENTS...
from_oneline() {
    awk -v codename="$codename" '
        { sub(/\r$/, ""); sub(/#.*/, "") }
        $1 != "deb" { next }
        {
            line = $0
            sub(/^[ \t]*deb[ \t]+/, "", line)
            options = ""
            if (substr(line, 1, 1) == "[") {
                bracket = index(line, "]")
                if (bracket == 0) next
                options = substr(line, 2, bracket - 2)
                line = substr(line, bracket + 1)
            }
            if (split(line, words) < 2 || words[2] != codename) next
            signed_by = ""
            n = split(options, option)
            for (i = 1; i <= n; i++)
                if (tolower(substr(option[i], 1, 10)) == "signed-by=") signed_by = substr(option[i], 11)
            print words[1]
            if (signed_by != "") print "Signed-By: " signed_by
            exit
        }
    ' "$1"
}

found=""
if [ -f "$deb822_sources" ]; then
    found=$(from_deb822 "$deb822_sources")
fi
if [ -z "$found" ] && [ -f "$oneline_sources" ]; then
    found=$(from_oneline "$oneline_sources")
fi
if [ -z "$found" ]; then
    echo "install-deps.sh: no \"deb\" source for suite $codename in $deb822_sources or $oneline_sources: cannot tell which archive to take trixie from" >&2
    exit 1
fi
uri=$(printf '%s\n' "$found" | sed -n 1p)
signed_by=$(printf '%s\n' "$found" | sed 1d)

# Written every time, so that a changed mirror or key is followed.
{
    printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\n' "$uri"
    if [ -n "$signed_by" ]; then
        printf '%s\n' "$signed_by"
    fi
} > "$root/etc/apt/sources.list.d/launcher-trixie.sources"
cat > "$root/etc/apt/preferences.d/launcher-trixie" <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 1

Package: nlohmann-json3-dev
Pin: release n=trixie
Pin-Priority: 990
PIN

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
