#!/usr/bin/env bash
# The Windows installer under wine, silently, in a prefix of its own: it installs per user into
# %LOCALAPPDATA%\Programs\Velquarry (launcher, version pointer, version folder, uninstaller), adds
# a Start-menu entry and the Uninstall key; its uninstaller removes the program, the entry, the key
# and the login Run value and keeps the settings; "/DELETEDATA" removes the settings too.
# Usage: installer_test.sh <installer.exe> <wine-prefix>
set -euo pipefail
installer=${1:?installer}
export WINEPREFIX=${2:?wine prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=
[[ -f "$installer" ]] || { echo "no installer: $installer" >&2; exit 1; }
cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
if wineserver -p15 >/dev/null 2>&1; then wine wineboot </dev/null >/dev/null 2>&1 || true; fi

unix_path() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_app_data=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
app_data=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
folder=$(unix_path "$local_app_data\\Programs\\Velquarry")
shortcut=$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Velquarry\\Velquarry服务器管理器.lnk")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velquarry'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
fail() { echo "installer test: $1" >&2; exit 1; }
# A value of the Uninstall key as regedit exports it (UTF-16, so that Chinese text survives; reg
# query writes in a code page that may lack it): "text" or dword:0000abcd.
key_value() {
    local export_file
    export_file=$(mktemp)
    wine regedit /E "$(wine winepath -w "$export_file" 2>/dev/null | tr -d '\r')" "${key/HKCU/HKEY_CURRENT_USER}" >/dev/null 2>&1 || true
    iconv -f UTF-16 -t UTF-8 "$export_file" 2>/dev/null | tr -d '\r' | sed -n "s/^\"$1\"=//p" | sed 's/^"\(.*\)"$/\1/'
    rm -f "$export_file"
}
# The uninstaller copies itself away and returns at once: its work is awaited.
wait_for() { for _ in $(seq 1 300); do "$@" && return 0; sleep 0.2; done; "$@"; }
gone() { [[ ! -e "$1" ]]; }
key_gone() { ! wine reg query "$key" >/dev/null 2>&1; }

install() {
    rm -rf "$folder"
    wine "$installer" /S
    [[ -f "$folder/VelquarryServerManager.exe" && -f "$folder/uninstall.exe" ]] || fail "the program is not installed in $folder"
    version=$(sed -n 's/^current=//p' "$folder/versions/current.txt" | tr -d '\r')
    [[ -n "$version" && -f "$folder/versions/$version/VelquarryServerManager.exe" ]] || fail "no version folder"
    [[ -f "$shortcut" ]] || fail "no Start-menu entry at $shortcut"
    [[ "$(key_value DisplayName)" == "Velquarry服务器管理器" ]] || fail "no DisplayName under $key"
    [[ "$(key_value DisplayVersion)" == "${version#v}" ]] || fail "DisplayVersion is not ${version#v}"
    [[ "$(key_value Publisher)" == "Velquarry" ]] || fail "no Publisher"
    [[ "$(key_value UninstallString)" == *uninstall.exe* ]] || fail "no UninstallString"
    [[ -n "$(key_value EstimatedSize)" && -n "$(key_value DisplayIcon)" ]] || fail "no size or icon"
    # What the program itself would have written meanwhile.
    printf '{}\r\n' >"$folder/server_config.json"
    wine reg add "$run_key" /v VelquarryServer /d '"C:\x\VelquarryServerManager.exe"' /f >/dev/null 2>&1
}

echo "--- install, uninstall keeping the settings"
install
wine "$folder/uninstall.exe" /S
wait_for key_gone || fail "the Uninstall key is still there"
wait_for gone "$folder/VelquarryServerManager.exe" || fail "the launcher is still there"
gone "$folder/versions" || fail "the versions are still there"
gone "$shortcut" || fail "the Start-menu entry is still there"
! wine reg query "$run_key" /v VelquarryServer >/dev/null 2>&1 || fail "the Run value is still there"
[[ -f "$folder/server_config.json" ]] || fail "the settings were removed"

echo "--- install over the kept settings, uninstall with /DELETEDATA"
install
wine "$folder/uninstall.exe" /S /DELETEDATA
wait_for gone "$folder" || fail "the folder with the settings is still there"
key_gone || fail "the Uninstall key is still there"
echo "installer test passed"
