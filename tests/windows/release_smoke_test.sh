#!/usr/bin/env bash
# Smoke test of the release ZIP: the packaged program, unpacked into an empty folder, starts under
# wine with nothing but what the package holds (no DLL search path of the build), three times:
#   1. it writes its settings file, CR LF text with every key;
#   2. set to start the server at start-up, it starts the stand-in server of an install root;
#   3. offered a newer version by a local update server, it downloads the signed package, checks
#      its signature, installs it over itself (its own, running executable moved aside) and starts
#      the new version.
# wine runs it on Qt's offscreen platform, whose plugin is added beside the package's own for the
# test (the package ships only qwindows). Nobody can click there: the program's test dialog
# answerer (in test builds only, -DVQ_TEST_UPDATE_KEY=ON, which trust the repository's test update
# key; CMake adds this test to no other build) clicks "立即更新" and closes the boxes.
# Usage: release_smoke_test.sh <package.zip> <qoffscreen.dll> <wine-prefix> <next-version.exe>
#            <its version> <stand-in-server.exe> <signer.exe> <signing-key-file> <run_under_wine.sh>
# With VQ_KEEP_SMOKE_FOLDER set, the test's folder (program, outputs, update server log) is kept.
set -euo pipefail
package=${1:?package}
offscreen_plugin=${2:?qoffscreen.dll}
export WINEPREFIX=${3:?wine prefix}
next_program=${4:?next version of the program}
next_version=${5:?its version}
stand_in=${6:?stand-in server}
signer=${7:?signer}
signing_key=${8:?signing key}
run_under_wine=${9:?run_under_wine.sh}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=
# A closed local port: the start-up update check must not leave the machine.
export VELQUARRY_UPDATE_URL=http://127.0.0.1:9
# Boxes are answered, and written to the program's output, which a failure shows.
export VELQUARRY_TEST_ANSWER_DIALOGS=1

[[ -f "$package" && -f "$package.sig" ]] || { echo "no package or no signature: $package" >&2; exit 1; }
work=$(mktemp -d)
program_pid=
update_server_pid=
cleanup() {
    if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; fi
    if [[ -n "$update_server_pid" ]]; then kill "$update_server_pid" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true  # the wine programs of this test's own prefix end with it
    if [[ -n "${VQ_KEEP_SMOKE_FOLDER:-}" ]]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
unzip -q "$package" -d "$work"
folder="$work/VelquarryServerManager"
[[ -f "$folder/VelquarryServerManager.exe" && -f "$folder/resources/web_server.dll" &&
   -f "$folder/resources/libmicrohttpd-12.dll" ]] || {
    echo "the package lacks the program, the web module or the DLL beside it" >&2
    exit 1
}
cp "$offscreen_plugin" "$folder/platforms/"

# The prefix's services start first, away from the program's output.
if wineserver -p15 >/dev/null 2>&1; then wine wineboot </dev/null >/dev/null 2>&1 || true; fi
start_program() {  # <output file>
    (cd "$folder" && exec wine ./VelquarryServerManager.exe -platform offscreen </dev/null >"$1" 2>&1) &
    program_pid=$!
}
end_program() {
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=
}
# Waits up to 60 s for a condition (a command), while the program runs.
wait_for() {
    for _ in $(seq 1 300); do
        "$@" && return 0
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.2
    done
    "$@"
}
fail() {  # <what> <output file>
    echo "$1; the program said:" >&2
    cat "$2" >&2
    exit 1
}

echo "--- 1. first start in an empty folder"
start_program "$work/output.txt"

settings="$folder/server_config.json"
wait_for test -s "$settings" || true
sleep 1 # the file is replaced in one step; read it once the program has settled
if [[ ! -s "$settings" ]] || ! kill -0 "$program_pid" 2>/dev/null; then
    fail "the packaged program did not start and write its settings" "$work/output.txt"
fi
lines=$(wc -l <"$settings")
cr_lf_lines=$(grep -c $'\r$' "$settings" || true)
keys=$(grep -c '^    "' "$settings" || true)
echo "server_config.json: $lines lines, $cr_lf_lines ending in CR LF, $keys keys; the program runs on"
[[ "$lines" -gt 0 && "$cr_lf_lines" -eq "$lines" ]] || { echo "server_config.json is not CR LF text" >&2; exit 1; }
# The 30 keys of older versions, then the 10 of the unattended care.
[[ "$keys" -eq 43 ]] || { echo "server_config.json has $keys keys, not 43" >&2; exit 1; }
end_program

echo "--- 2. the server starts with the program"
# An install root with the stand-in as the game server, which notes its start beside itself; the
# settings as the settings page would write them.
install_root="$work/install-root"
mkdir -p "$install_root/server"
cp "$stand_in" "$install_root/server/FactoryServer.exe"
printf 'mark started.txt\nwait 60000\n' >"$install_root/server/stand_in_script.txt"
# Its Windows path as JSON text (backslashes doubled), and once more for sed's replacement.
install_root_windows=$(wine winepath -w "$install_root" 2>/dev/null | tr -d '\r' | sed 's/\\/\\\\\\\\/g')
sed -i -e "s|\"install_path\": \"\"|\"install_path\": \"$install_root_windows\"|" \
       -e 's|"auto_start_server": false|"auto_start_server": true|' "$settings"
grep -q '"auto_start_server": true' "$settings" && grep -q "install-root" "$settings" ||
    { echo "could not set the install root and the server start in server_config.json" >&2; exit 1; }
start_program "$work/output-2.txt"
wait_for test -s "$install_root/server/started.txt" || fail "the program did not start the server" "$work/output-2.txt"
echo "the stand-in server was started as: $(tr '\n' ' ' <"$install_root/server/started.txt")"
end_program
wineserver -k 2>/dev/null || true  # the stand-in, left running as a running server is
sed -i 's|"auto_start_server": true|"auto_start_server": false|' "$settings"

echo "--- 3. an update installs over the running program"
# The update package: the release folder with the next version's program, signed with the key
# this build trusts, offered by a local update server.
updates="$work/updates"
mkdir -p "$updates/stage"
unzip -q "$package" -d "$updates/stage"
cp "$next_program" "$updates/stage/VelquarryServerManager/VelquarryServerManager.exe"
(cd "$updates/stage" && cmake -E tar cf ../package.zip --format=zip VelquarryServerManager)
# The release metadata names the package as it is served (ASCII: the signer runs under wine, whose
# command line is narrow text), its size and digest; the signer writes it for the Windows platform.
"$run_under_wine" "$signer" release "$signing_key" "$updates/package.zip" "$next_version" \
    "$updates/version.json" >/dev/null
printf '{}' >"$updates/changelog.json"
python3 - "$updates" "$work/update-port.txt" 2>"$work/update-server.txt" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".part", "w") as port:
    port.write(str(server.server_address[1]))
import os; os.replace(sys.argv[2] + ".part", sys.argv[2])
server.serve_forever()
PY
update_server_pid=$!
for _ in $(seq 1 50); do [[ -s "$work/update-port.txt" ]] && break; sleep 0.1; done
# The relaunched program gets no arguments: the platform comes from the environment.
export VELQUARRY_UPDATE_URL="http://127.0.0.1:$(cat "$work/update-port.txt")" QT_QPA_PLATFORM=offscreen
start_program "$work/output-3.txt"
# The relaunched new version asks the update server again (and finds itself the newest).
version_requests() { [[ $(grep -c 'GET /version.json' "$work/update-server.txt") -ge 2 ]]; }
wait_for grep -q "dialog: 更新成功" "$work/output-3.txt" || fail "the update did not install" "$work/output-3.txt"
grep "^dialog: " "$work/output-3.txt" | tr '\n' ' '; echo
cmp -s "$next_program" "$folder/VelquarryServerManager.exe" || fail "the new program is not in place" "$work/output-3.txt"
for _ in $(seq 1 300); do version_requests && break; sleep 0.2; done
version_requests || fail "the new version did not start (no second version check)" "$work/output-3.txt"
grep -q '"GET /package.zip.sig' "$work/update-server.txt" || fail "the signature was not fetched" "$work/update-server.txt"
# The old program, moved aside while it ran, is removed by the new version's start.
[[ ! -e "$folder/VelquarryServerManager.exe.old-update" ]] ||
    fail "the new version left the old program aside" "$work/output-3.txt"
echo "the update was fetched with its signature, put in place and the new version started"
echo "release package smoke test passed"
