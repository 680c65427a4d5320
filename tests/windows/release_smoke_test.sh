#!/usr/bin/env bash
# Smoke test of the release ZIP: the packaged program, unpacked into an empty folder, starts under
# wine with nothing but what the package holds (no DLL search path of the build) and writes its
# settings file, CR LF text with every key. wine runs it on Qt's offscreen platform, whose plugin
# is added beside the package's own for the test (the package ships only qwindows).
# Usage: release_smoke_test.sh <package.zip> <qoffscreen.dll> <wine-prefix>
set -euo pipefail
package=${1:?package}
offscreen_plugin=${2:?qoffscreen.dll}
export WINEPREFIX=${3:?wine prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=
# A closed local port: the start-up update check must not leave the machine.
export VELQUARRY_UPDATE_URL=http://127.0.0.1:9

[[ -f "$package" && -f "$package.sig" ]] || { echo "no package or no signature: $package" >&2; exit 1; }
work=$(mktemp -d)
program_pid=
cleanup() {
    if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true  # the wine programs of this test's own prefix end with it
    rm -rf "$work"
}
trap cleanup EXIT
unzip -q "$package" -d "$work"
folder="$work/VelquarryServerManager"
[[ -f "$folder/VelquarryServerManager.exe" && -f "$folder/resources/web_server.dll" ]] || {
    echo "the package lacks the program or the web module" >&2
    exit 1
}
cp "$offscreen_plugin" "$folder/platforms/"

# The prefix's services start first, away from the program's output.
if wineserver -p15 >/dev/null 2>&1; then wine wineboot </dev/null >/dev/null 2>&1 || true; fi
(cd "$folder" && exec wine ./VelquarryServerManager.exe -platform offscreen </dev/null >"$work/output.txt" 2>&1) &
program_pid=$!

settings="$folder/server_config.json"
for _ in $(seq 1 300); do
    [[ -s "$settings" ]] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
done
sleep 1 # the file is replaced in one step; read it once the program has settled
if [[ ! -s "$settings" ]] || ! kill -0 "$program_pid" 2>/dev/null; then
    echo "the packaged program did not start and write its settings; it said:" >&2
    cat "$work/output.txt" >&2
    exit 1
fi
lines=$(wc -l <"$settings")
cr_lf_lines=$(grep -c $'\r$' "$settings" || true)
keys=$(grep -c '^    "' "$settings" || true)
echo "server_config.json: $lines lines, $cr_lf_lines ending in CR LF, $keys keys; the program runs on"
[[ "$lines" -gt 0 && "$cr_lf_lines" -eq "$lines" ]] || { echo "server_config.json is not CR LF text" >&2; exit 1; }
[[ "$keys" -eq 30 ]] || { echo "server_config.json has $keys keys, not 30" >&2; exit 1; }
echo "release package smoke test passed"
