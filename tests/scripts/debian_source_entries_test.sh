#!/usr/bin/env bash
# scripts/debian_source_entries against apt source files of both forms: which entries become
# deb-src entries, and that their URIs, suites, components and Signed-By come across whole.
set -euo pipefail
script=${1:?usage: debian_source_entries_test.sh <scripts/debian_source_entries>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {
    local name=$1 expected=$2 actual
    shift 2
    if ! actual=$("$script" "$@" 2>/dev/null); then
        actual="<failed>"
    fi
    if [[ "$actual" != "$expected" ]]; then
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$name" "$expected" "$actual"
        failures=$((failures + 1))
    fi
}

cat >"$work/one-line.list" <<'LIST'
# deb http://commented.example/debian bookworm main
deb [arch=amd64 signed-by=/keys/archive.gpg] http://archive.example/debian bookworm main contrib
deb-src http://archive.example/debian bookworm main
deb http://archive.example/debian-security bookworm-security main # the security archive
deb [ signed-by=/keys/tools.gpg ] https://tools.example/apt cloud-tools-bookworm main
deb https://other.example/repo nodistro main
deb http://archive.example/debian trixie main
LIST
check "one-line entries" "$(cat <<'OUT'
Types: deb-src
URIs: http://archive.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /keys/archive.gpg

Types: deb-src
URIs: http://archive.example/debian-security
Suites: bookworm-security
Components: main
OUT
)" bookworm "$work/one-line.list"

cat >"$work/archive.sources" <<'SOURCES'
Types: deb deb-src
# a snapshot of the same archive
URIs: http://archive.example/debian http://mirror.example/debian
Suites: bookworm bookworm-updates trixie
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 bWFkZS11cCBrZXk=
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

types: deb
uris: http://archive.example/debian-security
suites: bookworm-security
components: main
signed-by: /keys/archive.gpg

Types: deb-src
URIs: http://sources-only.example/debian
Suites: bookworm
Components: main
SOURCES
check "deb822 entries, an embedded key, field names in any case" "$(cat <<'OUT'
Types: deb-src
URIs: http://archive.example/debian http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 bWFkZS11cCBrZXk=
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: http://archive.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /keys/archive.gpg
OUT
)" bookworm "$work/archive.sources"

# A file without a blank line at its end still ends its last stanza; the next file starts anew.
printf 'Types: deb\nURIs: http://a.example/debian\nSuites: bookworm\nComponents: main' >"$work/a.sources"
printf 'deb http://b.example/debian bookworm-updates main\n' >"$work/b.list"
check "several files" "$(printf 'Types: deb-src\nURIs: http://a.example/debian\nSuites: bookworm\nComponents: main\n\nTypes: deb-src\nURIs: http://b.example/debian\nSuites: bookworm-updates\nComponents: main')" \
    bookworm "$work/a.sources" "$work/b.list"

printf 'deb-src http://b.example/debian bookworm main\ndeb https://other.example/repo nodistro main\n' >"$work/c.list"
check "no deb entry for the codename fails" "<failed>" bookworm "$work/c.list" /dev/null
check "no entry for another codename" "<failed>" forky "$work/one-line.list" "$work/archive.sources"

if ((failures > 0)); then
    exit 1
fi
echo "all cases passed"
