#!/bin/sh
# install-deps.sh takes the archive for trixie from the machine's own apt
# sources: the first address and the key of the "deb" source whose suite is the
# release's codename, from debian.sources, or else from sources.list. Each case
# here runs it on a made-up /etc (INSTALL_DEPS_ROOT) with a stand-in apt-get,
# so it needs neither root nor a network.
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

mkdir -p "$scratch/bin"
cat > "$scratch/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$INSTALL_DEPS_ROOT/apt-get.log"
STUB
chmod +x "$scratch/bin/apt-get"

# fresh CODENAME: an empty /etc for that release; the case then writes its
# source files into $etc.
fresh() {
    rm -rf "$scratch/root"
    etc=$scratch/root/etc
    mkdir -p "$etc/apt/sources.list.d" "$etc/apt/preferences.d"
    printf 'PRETTY_NAME="Debian GNU/Linux"\nVERSION_CODENAME=%s\nID=debian\n' "$1" > "$etc/os-release"
}

run() {
    INSTALL_DEPS_ROOT=$scratch/root PATH="$scratch/bin:$PATH" \
        sh "$repo/scripts/install-deps.sh" >"$scratch/out" 2>"$scratch/err"
}

fail() {
    echo "FAIL install-deps $case: $1"
    status=1
}

# expect URI [SIGNED-BY-LINES]: the run succeeded and wrote exactly this.
expect() {
    if ! run; then
        fail "exited nonzero: $(cat "$scratch/err")"
        return
    fi
    {
        printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\n' "$1"
        if [ -n "${2:-}" ]; then printf '%s\n' "$2"; fi
    } > "$scratch/expected"
    if ! cmp -s "$scratch/expected" "$etc/apt/sources.list.d/launcher-trixie.sources"; then
        fail "wrong sources file:"
        diff "$scratch/expected" "$etc/apt/sources.list.d/launcher-trixie.sources"
    fi
    if ! grep -qx 'Pin: release n=trixie' "$etc/apt/preferences.d/launcher-trixie"; then
        fail "no trixie pin"
    fi
}

# refused: the run stopped with a message and wrote nothing.
refused() {
    if run; then
        fail "succeeded"
    elif ! grep -q '^install-deps.sh: ' "$scratch/err"; then
        fail "no message: $(cat "$scratch/err")"
    fi
    if [ -e "$etc/apt/sources.list.d/launcher-trixie.sources" ] || [ -e "$scratch/root/apt-get.log" ]; then
        fail "went on after refusing"
    fi
}

case="deb822: security and updates stanzas and comments around the release's"
fresh bookworm
cat > "$etc/apt/sources.list.d/debian.sources" <<'S'
# The security archive comes first here.
Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/security-keyring.gpg

Types: deb-src
URIs: http://sources.invalid/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/sources-keyring.gpg

Types: deb
# http://old.invalid/debian
URIs: http://main.invalid/debian http://second.invalid/debian
Suites: bookworm-updates bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
S
expect http://main.invalid/debian 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
printf 'apt-get update -q\napt-get install -y -q --no-install-recommends build-essential cmake nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl python3\n' > "$scratch/expected"
if ! cmp -s "$scratch/expected" "$scratch/root/apt-get.log"; then
    fail "apt-get ran otherwise: $(cat "$scratch/root/apt-get.log")"
fi

case="deb822: a changed mirror is followed on the next run"
sed -i 's|main.invalid|moved.invalid|' "$etc/apt/sources.list.d/debian.sources"
expect http://moved.invalid/debian 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

case="deb822: stanza without Signed-By, field names in other case"
fresh bookworm
cat > "$etc/apt/sources.list.d/debian.sources" <<'S'
types: deb
uris: http://main.invalid/debian
suites: bookworm
components: main
S
expect http://main.invalid/debian

case="deb822: a disabled stanza and a key given inline"
fresh trixie
cat > "$etc/apt/sources.list.d/debian.sources" <<'S'
Enabled: no
Types: deb
URIs: http://off.invalid/debian
Suites: trixie
Components: main

Types: deb deb-src
URIs:
 http://main.invalid/debian
Suites: trixie
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ0000000000000000
 -----END PGP PUBLIC KEY BLOCK-----
S
expect http://main.invalid/debian 'Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ0000000000000000
 -----END PGP PUBLIC KEY BLOCK-----'

case="one-line: signed-by among the options, security line first"
fresh bullseye
cat > "$etc/apt/sources.list" <<'S'
# deb http://commented.invalid/debian bullseye main
deb [arch=amd64 signed-by=/usr/share/keyrings/security-keyring.gpg] http://security.invalid/debian-security bullseye-security main
deb-src http://sources.invalid/debian bullseye main
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://main.invalid/debian bullseye main contrib # a comment
deb http://updates.invalid/debian bullseye-updates main
S
expect http://main.invalid/debian 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

case="one-line: no options"
fresh buster
cat > "$etc/apt/sources.list" <<'S'
deb http://security.invalid/debian-security buster/updates main
deb http://main.invalid/debian buster main
S
expect http://main.invalid/debian

case="one-line: taken when debian.sources has no source for the release"
fresh bookworm
printf 'Types: deb\nURIs: http://updates.invalid/debian\nSuites: bookworm-updates\nComponents: main\n' \
    > "$etc/apt/sources.list.d/debian.sources"
printf 'deb [signed-by=/k.gpg] http://main.invalid/debian bookworm main\n' > "$etc/apt/sources.list"
expect http://main.invalid/debian 'Signed-By: /k.gpg'

case="no source for the release anywhere"
fresh bookworm
printf 'Types: deb\nURIs: http://security.invalid/debian-security\nSuites: bookworm-security\nComponents: main\n' \
    > "$etc/apt/sources.list.d/debian.sources"
printf 'deb http://updates.invalid/debian bookworm-updates main\n' > "$etc/apt/sources.list"
refused

case="no source files at all"
fresh bookworm
refused

case="no codename"
fresh bookworm
printf 'Types: deb\nURIs: http://main.invalid/debian\nSuites: bookworm\nComponents: main\n' \
    > "$etc/apt/sources.list.d/debian.sources"
printf 'ID=debian\n' > "$etc/os-release"
refused

if [ "$status" -eq 0 ]; then echo "install-deps: every case passed"; fi
exit $status
