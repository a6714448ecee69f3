#!/usr/bin/env bash
# The whole program for Windows, played under Wine: the libraries (built or reused),
# Launcher.exe and the demo game for the demo web service, a real run of the player's
# road (window, configuration, account, FULL CHECK, START, F11, second start, close), and
# the setup program installed, started and removed again. Screenshots and logs go to
# build/windows/. Needs what scripts/deps.sh test installs.
set -euo pipefail
cd "$(dirname "$0")/.."
lib_name=windows-program
source scripts/lib.sh
root=$PWD
began=$SECONDS

out=$root/build/windows
build=$root/build/windows-demo
run=$out/run
failure_shot=$out/screenshot-failure.png
port=${KELVANOR_WINDOWS_DEMO_PORT:-$(free_port)}
# Schannel checks the host name itself once a CA file is given, and matches DNS names only
origin="https://localhost:$port"
wine=/usr/lib/wine/wine64
export WINEPREFIX=$run/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="

# A Windows path for a file of this machine: Wine's drive Z: is the root.
windows_path() { printf 'Z:%s' "$1"; }

# --- the libraries, Launcher.exe and the demo game ----------------------------------------
step_began=$SECONDS
# a folder given in KELVANOR_WINDOWS_DEPS is taken as it is
if [[ -z ${KELVANOR_WINDOWS_DEPS:-} ]]; then
  KELVANOR_WINDOWS_DEPS=$(scripts/windows-deps.sh | tail -n 1)
fi
export KELVANOR_WINDOWS_DEPS
say "libraries ready in $((SECONDS - step_began)) s: $KELVANOR_WINDOWS_DEPS"

rm -rf "$run"
mkdir -p "$run"
scripts/make-certs.sh "$run/certs"
step_began=$SECONDS
# the demo's own launcher: its origins and its CA are build settings; the CA file's path
# is one that Windows reads, with forward slashes so that it stays one C string
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKELVANOR_TESTS=OFF \
  -DLAUNCHER_BASE_URL="$origin" -DSITE_BASE_URL="$origin" \
  -DLAUNCHER_CA_BUNDLE="$(windows_path "$run/certs/ca.pem")" -DLAUNCHER_CONFIG_REFRESH_MS=10000 \
  -DLAUNCHER_SIGNING_KEY= -DLAUNCHER_VERSION=1.0.0 \
  >"$run/configure.log" || { cat "$run/configure.log"; fail "configure"; }
cmake --build "$build" -j"$(nproc)" --target kelvanor-launcher demo_game_client >"$run/build.log" 2>&1 ||
  { grep -E 'error|warning' "$run/build.log" | head -n 40; fail "the Windows build"; }
if grep -E '(warning|error)[: ]' "$run/build.log" | grep -v '^--' | head -n 20 | grep .; then
  fail "the Windows build printed warnings"
fi
launcher_exe=$build/Launcher.exe
client_exe=$build/demo/demo_game_client.exe
say "Launcher.exe and the demo game built in $((SECONDS - step_began)) s"
# its manifest and version information are in it
for text in 'requestedExecutionLevel level="asInvoker"' 'name="Microsoft.Windows.Common-Controls"' '>PerMonitor<'; do
  grep -qaF "$text" "$launcher_exe" || fail "Launcher.exe lacks its manifest ($text)"
done
strings -el "$launcher_exe" | grep -qx 'FileVersion' || fail "Launcher.exe lacks its version information"
# nothing but Windows' own DLLs
if x86_64-w64-mingw32-objdump -p "$launcher_exe" | awk '/DLL Name:/ {print tolower($3)}' |
    grep -vE '^(kernel32|user32|gdi32|shell32|advapi32|ole32|oleaut32|comdlg32|imm32|winmm|ws2_32|crypt32|bcrypt|secur32|normaliz|uxtheme|dwmapi|version|netapi32|userenv|winhttp|shlwapi|wtsapi32|msvcrt|setupapi|mpr|winspool\.drv|comctl32|rpcrt4)\.dll$'; then
  fail "Launcher.exe needs a DLL that Windows does not have"
fi

# --- Wine, the display and the demo web service -------------------------------------------
step_began=$SECONDS
stop_first() { /usr/lib/wine/wineserver -k 2>/dev/null; }
start_desktop 1280x1024x24

sh cmake/wine-run.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1 || fail "no Wine prefix"
# a new prefix has no Windows fonts; Wine's own stand in for them
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
# one server for the whole run, also between its programs
/usr/lib/wine/wineserver -p 2>/dev/null || true
wine_reg() { "$wine" reg "$@" 2>/dev/null | tr -d '\r'; }
say "Wine prefix ready in $((SECONDS - step_began)) s"

# the update package: the demo client tree with the Windows demo game as its main.exe
package=$run/package
cp -r "$root/demo/client" "$package"
cp "$client_exe" "$package/main.exe"

listening "$port" && fail "port $port is in use; choose another with KELVANOR_WINDOWS_DEMO_PORT"
# the first download of the package stops halfway, for the player to close the launcher
start_web_service "$port" "$run/certs" "$package" "$run/web_service.log" --stall-first-download-at 0.5 \
  --webroot "$run/self-update/webroot"

# the game folder as a player has it: the launcher beside its Launcher/ folder, an old client
game=$run/game
mkdir -p "$game"
cp "$launcher_exe" "$game/Launcher.exe"
cp -r "$root/assets" "$game/Launcher"
printf '1.0.0' >"$game/Launcher/version.txt"
cp "$client_exe" "$game/main.exe"
printf '{"last_resolution": "1280x720", "last_sound_idx": 2, "windowed": true}' >"$game/Launcher/config.json"

# --- the run ------------------------------------------------------------------------------
step_began=$SECONDS
log=$run/launcher.log
logs_on_failure=("$log" "$run/web_service.log")
# KELVANOR_LAUNCHER_WINEDEBUG (say warn+seh) lets Wine's messages into the log
(cd "$game" && WINEDEBUG=${KELVANOR_LAUNCHER_WINEDEBUG:--all} exec "$wine" Launcher.exe) >"$log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

wait_for 600 window_geometry "Kelvanor Launcher" || fail "the launcher's window did not appear"
say "window up after $((SECONDS - step_began)) s at ${w}x${h}+${x}+${y}"
in_log "$log" "[REMOTE_CONFIG] Response status: 200" || fail "the configuration request did not succeed"
# past the fade-in
sleep 2
shoot "$out/screenshot.png"
# a window left blank by the fade-in shows a handful of colours, the drawn one thousands
colours=$(identify -format '%k' "$out/screenshot.png")
((colours > 1000)) || fail "the window is blank after the fade-in ($colours colours)"
say "screenshot: $out/screenshot.png ($colours colours)"

# A second start finds the first and ends.
second_log=$run/second-start.log
(cd "$game" && timeout 120 "$wine" Launcher.exe) >"$second_log" 2>&1 || fail "the second start ended with status $?"
in_log "$second_log" "[MUTEX] Existing launcher brought to front" ||
  { cat "$second_log" >&2; fail "the second start did not find the first launcher"; }
window_geometry "Kelvanor Launcher" || fail "the first launcher's window is gone after the second start"
say "a second start found the first and ended"

# The sound list open: its rows in the card's item style, not the system's.
SOUND_X=113 SOUND_Y=228
xdotool mousemove $((x + SOUND_X)) $((y + SOUND_Y)) click 1
sleep 1
shoot "$out/screenshot-combo.png"
# a click on the progress bar closes it and chooses nothing (a click on a free area
# would leave the window waiting to be dragged: the release goes to the closing list)
xdotool mousemove $((x + 395)) $((y + 37)) click 1
sleep 0.5
say "the sound list open: $out/screenshot-combo.png"

# The account name, typed and added, lands in the registry through the registry calls.
config_key='HKCU\Software\Farrowind\Drakmar\Config'
# places in the window (650 x 490): the account field, its Add button, the action button
ACCOUNT_X=85 ACCOUNT_Y=304 ADD_X=176 ADD_Y=304 ACTION_X=114 ACTION_Y=447
xdotool mousemove $((x + ACCOUNT_X)) $((y + ACCOUNT_Y)) click 1
sleep 0.3
xdotool type --delay 40 "wine_player"
xdotool mousemove $((x + ADD_X)) $((y + ADD_Y)) click 1
account_in_registry() { wine_reg query "$config_key" /v ID | grep -q wine_player; }
wait_for 100 account_in_registry ||
  fail "the account name did not reach the registry"
say "the account is in Wine's registry"

# FULL CHECK's download is broken off halfway: the player closes the launcher. The part
# that arrived stays, with the state that lets the next FULL CHECK take it up.
xdotool mousemove $((x + ACTION_X)) $((y + ACTION_Y)) click 1
wait_for 300 in_log "$run/web_service.log" "GET /update/update.zip 200 bytes=" ||
  fail "the download did not begin"
"$wine" taskkill /im Launcher.exe >>"$run/taskkill.log" 2>&1 || true
wait_for 300 gone "$launcher_pid" || fail "the launcher did not close during the download"
[[ -s $game/update.zip && -f $game/update.zip.state ]] ||
  fail "the broken-off download left no update.zip and state to resume from"
partial_size=$(stat -c %s "$game/update.zip")
say "the download was broken off at $partial_size bytes and the launcher closed"

# The next start's FULL CHECK asks for the rest, and completes the update.
log=$run/launcher-resumed.log
logs_on_failure=("$log" "$run/web_service.log")
(cd "$game" && WINEDEBUG=${KELVANOR_LAUNCHER_WINEDEBUG:--all} exec "$wine" Launcher.exe) >"$log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
wait_for 600 window_geometry "Kelvanor Launcher" || fail "the launcher's window did not come back"
wait_for 300 in_log "$log" "[REMOTE_CONFIG] Response status: 200" || fail "the configuration request did not succeed"
sleep 2
xdotool mousemove $((x + ACTION_X)) $((y + ACTION_Y)) click 1
wait_for 600 in_log "$log" "[VERSION] Updating local version to: 1.0.1" || fail "FULL CHECK did not complete the update"
in_log "$log" "[UPDATE] Download resumes at $partial_size of " || fail "FULL CHECK did not resume the download"
python3 - "$run/web_service.log" "$partial_size" <<'EOF' || fail "the resumed download fetched more than it lacked"
import re, sys
log = open(sys.argv[1]).read()
size = int(re.search(r"update\.zip (\d+) bytes\)", log).group(1))
served = [l for l in log.splitlines() if "GET /update/update.zip" in l]
assert any(" 206 range=bytes=%s- " % sys.argv[2] in l for l in served), served
total = sum(int(l.rsplit("bytes=", 1)[1]) for l in served)
assert total <= 1.05 * size, (total, size)
print("windows-program: %d bytes served over both attempts for a package of %d" % (total, size))
EOF
say "the next FULL CHECK resumed the download at $partial_size bytes"
sleep 1
shoot "$out/screenshot-updated.png"
[[ $(cat "$game/Launcher/version.txt") == 1.0.1 ]] || fail "version.txt does not hold the new version"
[[ ! -e $game/update.zip ]] || fail "update.zip was left behind"
while read -r file; do
  cmp -s "$package/$file" "$game/$file" || fail "the update did not extract $file"
done < <(cd "$package" && find . -type f)
python3 - "$game/update_hashes.json" "$game" <<'EOF' || fail "the manifest is wrong"
import hashlib, json, os, sys
manifest = json.load(open(sys.argv[1], encoding="ascii"))
assert "main.exe" in manifest, "main.exe is not in the manifest"
for path, digest in manifest.items():
    with open(os.path.join(sys.argv[2], path.replace("\\", "/")), "rb") as f:
        assert hashlib.md5(f.read()).hexdigest() == digest, path
print("windows-program: manifest of %d files checked" % len(manifest))
EOF
say "FULL CHECK updated the client to 1.0.1; screenshot: $out/screenshot-updated.png"

# A covered file damaged after the update: START refuses it with the integrity box, and
# the next FULL CHECK repairs it from the package with byte ranges alone.
damaged=Data/Local/items.bmd
cp "$game/$damaged" "$run/damaged-original"
python3 - "$game/$damaged" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xFF
open(sys.argv[1], "wb").write(bytes(data))
EOF
served_before=$(wc -l <"$run/web_service.log")
integrity_box() { xdotool search --onlyvisible --name '^Integrity Error$' 2>/dev/null | head -n 1; }
integrity_box_up() { [[ -n $(integrity_box) ]]; }
xdotool mousemove $((x + ACTION_X)) $((y + ACTION_Y)) click 1
wait_for 300 integrity_box_up || fail "START did not refuse the damaged file"
import -window root "$out/screenshot-integrity.png"
# OK, at the box's lower right (there is no window manager to give the box the focus)
eval "$(xdotool getwindowgeometry --shell "$(integrity_box)")"
xdotool mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 23)) click 1
wait_for 100 not integrity_box_up || fail "the integrity box did not close"
sleep 1
xdotool mousemove $((x + ACTION_X)) $((y + ACTION_Y)) click 1
wait_for 300 in_log "$log" "[UPDATE] Repaired " || fail "FULL CHECK did not repair $damaged"
cmp -s "$run/damaged-original" "$game/$damaged" || fail "the repair did not bring back $damaged"
python3 - "$run/web_service.log" "$served_before" <<'EOF' || fail "the repair fetched more than the file's share"
import re, sys
log = open(sys.argv[1]).read().splitlines()
size = int(re.search(r"update\.zip (\d+) bytes\)", "\n".join(log)).group(1))
served = [l for l in log[int(sys.argv[2]):] if "GET /update/update.zip" in l]
assert served and all(" 206 range=" in l for l in served), served
total = sum(int(l.rsplit("bytes=", 1)[1]) for l in served)
assert total <= 256 * 1024, (total, served)
print("windows-program: the repair asked %d ranges, %d bytes of a package of %d" % (len(served), total, size))
EOF
sleep 1
shoot "$out/screenshot-repaired.png"
say "FULL CHECK repaired $damaged with ranges; screenshot: $out/screenshot-repaired.png"

# The options restored at start-up went through the real reg.exe.
options=$(wine_reg query "$config_key")
for expected in 'Resolution    REG_SZ    1280x720' 'WindowMode    REG_SZ    on'; do
  grep -qF "$expected" <<<"$options" || { echo "$options" >&2; fail "the registry lacks: $expected"; }
done
say "the options are in Wine's registry"

# START runs the demo game, whose window appears.
xdotool mousemove $((x + ACTION_X)) $((y + ACTION_Y)) click 1
wait_for 300 in_log "$log" "[GAME] Launched PID=" || fail "START did not launch the game"
# Wine names the X window's class after the program
game_window() { xdotool search --onlyvisible --classname '^main\.exe$' 2>/dev/null | head -n 1; }
game_window_up() { [[ -n $(game_window) ]]; }
wait_for 300 game_window_up || fail "the game's window did not appear"
game_xid=$(game_window)
sleep 2
import -window root "$out/screenshot-game.png"
say "the game runs; screenshot: $out/screenshot-game.png"

# F11 raises the game's window above a window that covers it.
# Succeeds when the first X window is above the second (xwininfo lists the topmost first).
above() {
  local order
  order=$(xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r id; do echo $((id)); done)
  (($(grep -nx "$(($1))" <<<"$order" | cut -d: -f1) < $(grep -nx "$(($2))" <<<"$order" | cut -d: -f1)))
}
xmessage -geometry 1280x1024+0+0 "a window above the game" &
cover_pid=$!
pids+=("$cover_pid")
cover() { xdotool search --onlyvisible --classname '^xmessage$' 2>/dev/null | head -n 1; }
covered() { [[ -n $(cover) ]] && above "$(cover)" "$game_xid"; }
wait_for 50 covered || fail "no window covers the game"
# the key goes to the focused window, and Wine sees it only in one of its own
xdotool windowfocus --sync "$game_xid" 2>/dev/null || true
sleep 0.5
covered || fail "focusing the game raised it already, so F11 would show nothing"
xdotool key F11
wait_for 100 in_log "$log" "[HK] F11 pressed" || fail "the launcher did not see F11"
wait_for 100 in_log "$log" "[RESTORE] Готово. Поднято окон: 1" || fail "F11 raised no window"
raised() { above "$game_xid" "$(cover)"; }
wait_for 50 raised || fail "the game's window is not above the other window after F11"
shoot_all() { import -window root "$1"; }
shoot_all "$out/screenshot-f11.png"
kill "$cover_pid" 2>/dev/null || true
say "F11 raised the game's window"

# A close that the system asks for (taskkill sends it to every window of the process)
# ends the game too, also while the launcher waits hidden in the tray.
gone "$launcher_pid" && fail "the launcher ended before its close"
"$wine" taskkill /im Launcher.exe >>"$run/taskkill.log" 2>&1 || true
wait_for 300 gone "$launcher_pid" || fail "the launcher did not close"
wait "$launcher_pid" || fail "the launcher ended with status $?"
wait_for 100 not game_window_up || fail "the game outlived the launcher"
in_log "$log" "[HK] UnregisterHotKey ret=" || fail "the launcher ended without its shutdown"
say "closing the launcher ended the game; the run took $((SECONDS - step_began)) s"

# At 150 % (144 DPI) Qt scales the whole card by 2, its nearest whole factor: 650 x 490
# points are 1300 x 980 pixels, on a screen of their own that has room for them.
step_began=$SECONDS
start_xvfb 1920x1440x24
dpi_display=$display
desktop_key='HKCU\Control Panel\Desktop'
wine_reg add "$desktop_key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
dpi_log=$run/launcher-150.log
(cd "$game" && DISPLAY=$dpi_display exec "$wine" Launcher.exe) >"$dpi_log" 2>&1 &
dpi_pid=$!
pids+=("$dpi_pid")
logs_on_failure=("$dpi_log")
DISPLAY=$dpi_display wait_for 600 window_geometry "Kelvanor Launcher" ||
  fail "the launcher's window did not appear at 150 %"
((w == 1300 && h == 980)) || fail "at 150 % the window is ${w}x${h}, not 1300x980"
sleep 2
DISPLAY=$dpi_display shoot "$out/screenshot-150.png"
"$wine" taskkill /im Launcher.exe >>"$run/taskkill.log" 2>&1 || true
wait_for 300 gone "$dpi_pid" || fail "the launcher at 150 % did not close"
wine_reg add "$desktop_key" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null
say "at 150 % the window is ${w}x${h}; screenshot: $out/screenshot-150.png ($((SECONDS - step_began)) s)"

# --- the setup program --------------------------------------------------------------------
step_began=$SECONDS
(cd "$build" && cpack -C Release) >"$run/cpack.log" 2>&1 || { cat "$run/cpack.log"; fail "cpack"; }
setup=$(ls "$build"/KelvanorLauncher-*-win64.exe)
portable=$(ls "$build"/KelvanorLauncher-*-win64.zip)
unzip -Z1 "$portable" | sort >"$run/portable.txt"
(cd "$root/assets" && find . -type f | sed 's|^\./|Launcher/|'; echo Launcher.exe) | sort >"$run/expected.txt"
diff "$run/expected.txt" <(grep -v '/$' "$run/portable.txt") || fail "the portable zip holds other files"
say "setup program and portable zip made in $((SECONDS - step_began)) s: $(basename "$setup"), $(basename "$portable")"

step_began=$SECONDS
installed="$WINEPREFIX/drive_c/Program Files/Kelvanor Launcher"
"$wine" "$setup" /S >"$run/setup.log" 2>&1 || fail "the setup program ended with status $?"
[[ -f $installed/Launcher.exe && -f $installed/Launcher/images/logo.ico ]] || fail "the setup program installed nothing"
(cd "$installed" && find . -type f | sed 's|^\./||' | sort) >"$run/installed.txt"
shortcut=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Kelvanor Launcher.lnk' | head -n 1)
[[ -n $shortcut ]] || fail "no Start-menu shortcut"
python3 - "$shortcut" <<'EOF' || fail "the shortcut's working folder is not the installation"
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x1: pos += 2 + struct.unpack_from("<H", data, pos)[0]
if flags & 0x2: pos += struct.unpack_from("<I", data, pos)[0]
strings = {}
for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "working"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        strings[name] = data[pos + 2:pos + 2 + 2 * count].decode("utf-16-le")
        pos += 2 + 2 * count
working = strings.get("working", "").rstrip("\0 ")
print("windows-program: the shortcut starts in", working)
assert working.lower().rstrip("\\") == r"c:\program files\kelvanor launcher", working
EOF

installed_log=$run/installed-launcher.log
(cd "$installed" && exec "$wine" Launcher.exe) >"$installed_log" 2>&1 &
installed_pid=$!
pids+=("$installed_pid")
logs_on_failure=("$installed_log")
wait_for 600 window_geometry "Kelvanor Launcher" || fail "the installed launcher's window did not appear"
sleep 2
shoot "$out/screenshot-installed.png"
# Closed by "Exit" in the tray icon's menu. Without a tray on the display, Wine shows
# the tray icons in a small window of its own.
tray() { xdotool search --onlyvisible --classname '^explorer\.exe$' 2>/dev/null | head -n 1; }
tray_up() { [[ -n $(tray) ]]; }
wait_for 100 tray_up || fail "no tray icon"
# Sets the geometry of the open tray menu: a small window of the launcher's own.
find_menu() {
  local id
  for id in $(xdotool search --onlyvisible --classname '^[Ll]auncher\.exe$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    ((HEIGHT < 120)) && return 0
  done
  return 1
}
menu_opened=no
for _ in 1 2 3; do
  eval "$(xdotool getwindowgeometry --shell "$(tray)")"
  xdotool mousemove $((X + 9)) $((Y + 9)) click 3
  if wait_for 30 find_menu; then menu_opened=yes; break; fi
done
[[ $menu_opened == yes ]] || fail "the tray icon's menu did not open"
import -window root "$out/screenshot-tray-menu.png"
# "Exit", the second of the two entries
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * 3 / 4)) click 1
wait_for 300 gone "$installed_pid" || fail "the installed launcher did not close through the tray"
say "the installed launcher started and closed; screenshot: $out/screenshot-installed.png"

# what a FULL CHECK leaves beside the installed files goes with the uninstall too
printf '1.0.1' >"$installed/Launcher/version.txt"
printf '{}' >"$installed/update_hashes.json"
printf '{}' >"$installed/Launcher/config.json"
# the uninstaller copies itself away and runs from there; done when the folder is gone
"$wine" "$installed/Uninstall.exe" /S >"$run/uninstall.log" 2>&1 || fail "the uninstaller ended with status $?"
wait_for 600 test ! -e "$installed" || { find "$installed" >&2; fail "the uninstaller left files behind"; }
# the copy goes on after the folder: the Start-menu entries and the registry come last
start_menu_clean() { [[ -z $(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name '*Kelvanor*') ]]; }
wait_for 300 start_menu_clean || fail "the Start-menu entries were left behind"
uninstall_entry() { wine_reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvanor Launcher' >/dev/null; }
wait_for 300 not uninstall_entry || fail "the uninstall entry was left in the registry"
say "installed, started and uninstalled in $((SECONDS - step_began)) s; nothing left"

# --- the launcher's own update ------------------------------------------------------------
# Two launchers with a signing key, 1.0.0 and 1.0.1, built in the same tree: only the
# version's and the key's files are compiled again. 1.0.1 is published signed with the
# publish tool; 1.0.0, started, puts it in its own place and starts it.
step_began=$SECONDS
self_run=$run/self-update
mkdir -p "$self_run"
(cd "$self_run" && minisign -G -W -p key.pub -s key.sec >/dev/null) || fail "minisign made no key"
signing_key=$(sed -n 2p "$self_run/key.pub")
for version in 1.0.0 1.0.1; do
  cmake -S "$root" -B "$build" -DLAUNCHER_SIGNING_KEY="$signing_key" -DLAUNCHER_VERSION=$version \
    >"$self_run/configure-$version.log" || { cat "$self_run/configure-$version.log"; fail "configure $version"; }
  cmake --build "$build" -j"$(nproc)" --target kelvanor-launcher >"$self_run/build-$version.log" 2>&1 ||
    { grep -E 'error' "$self_run/build-$version.log" | head -n 20; fail "the launcher $version"; }
  cp "$launcher_exe" "$self_run/Launcher-$version.exe"
done
# the operators' tool runs here, natively
tools=$root/build/windows-publish
cmake -S "$root" -B "$tools" -DCMAKE_BUILD_TYPE=Release -DKELVANOR_TESTS=OFF >"$self_run/tools.log" ||
  { cat "$self_run/tools.log"; fail "configure the publish tool"; }
cmake --build "$tools" -j"$(nproc)" --target kelvanor-publish >>"$self_run/tools.log" 2>&1 ||
  { tail -n 20 "$self_run/tools.log"; fail "the publish tool"; }
webroot=$self_run/webroot
mkdir -p "$webroot"
"$tools/kelvanor-publish" "$package" "$webroot" --version 1.0.1 --sign "$self_run/key.sec" \
  --launcher "$self_run/Launcher-1.0.1.exe" --launcher-version 1.0.1 >"$self_run/publish.log" 2>&1 ||
  { cat "$self_run/publish.log"; fail "publishing launcher 1.0.1"; }
say "launchers 1.0.0 and 1.0.1 built and 1.0.1 published in $((SECONDS - step_began)) s"

step_began=$SECONDS
self_game=$run/self-game
mkdir -p "$self_game"
cp -r "$root/assets" "$self_game/Launcher"
printf '1.0.1' >"$self_game/Launcher/version.txt"
cp "$self_run/Launcher-1.0.0.exe" "$self_game/Launcher.exe"
# Starts the launcher of that folder, its log in $1; sets self_pid.
start_self() {
  (cd "$self_game" && exec "$wine" Launcher.exe) >"$1" 2>&1 &
  self_pid=$!
  pids+=("$self_pid")
  logs_on_failure=("$1" "$run/web_service.log")
}
launcher_up() { xdotool search --onlyvisible --name '^Kelvanor Launcher$' >/dev/null 2>&1; }
close_self() {
  "$wine" taskkill /im Launcher.exe >>"$run/taskkill.log" 2>&1 || true
  wait_for 300 not launcher_up || fail "the launcher did not close"
}

start_self "$self_run/launcher-1.0.0.log"
wait_for 900 in_log "$self_run/launcher-1.0.0.log" "[UPDATE] Launcher 1.0.1 started in place of 1.0.0" ||
  fail "launcher 1.0.0 did not start 1.0.1 in its place"
wait_for 300 gone "$self_pid" || fail "launcher 1.0.0 did not end after starting 1.0.1"
wait "$self_pid" || fail "launcher 1.0.0 ended with status $?"
cmp -s "$self_run/Launcher-1.0.1.exe" "$self_game/Launcher.exe" || fail "Launcher.exe is not 1.0.1"
[[ ! -e $self_game/Launcher.exe.new ]] || fail "the download was left beside the program"
# 1.0.1 runs: its window is up, and it asks for the index again without taking the program
wait_for 600 launcher_up || fail "launcher 1.0.1 shows no window"
index_asked() { (($(grep -c 'GET /update/index.json.minisig 200' "$run/web_service.log") >= 2)); }
wait_for 600 index_asked || fail "launcher 1.0.1 did not look for its own update"
(($(grep -c 'GET /update/launcher/1.0.1/Launcher.exe 200' "$run/web_service.log") == 1)) ||
  fail "the program was downloaded more than once"
close_self
say "launcher 1.0.0 put 1.0.1 in its place and started it in $((SECONDS - step_began)) s"

# the next start removes what the update left, and is 1.0.1 by its own words
step_began=$SECONDS
start_self "$self_run/launcher-next.log"
wait_for 600 in_log "$self_run/launcher-next.log" "[UPDATE] Launcher 1.0.1 is the published one" ||
  fail "the next start is not launcher 1.0.1"
[[ ! -e $self_game/Launcher.exe.old ]] || fail "Launcher.exe.old is still there after the next start"
close_self
say "the next start is 1.0.1 and Launcher.exe.old is gone ($((SECONDS - step_began)) s)"

# A signature that does not hold keeps the old launcher as it is.
step_began=$SECONDS
cp "$self_run/Launcher-1.0.0.exe" "$self_game/Launcher.exe"
signature=$webroot/update/index.json.minisig
cp "$signature" "$self_run/good.minisig"
python3 - "$signature" <<'EOF'
import base64, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
signature = bytearray(base64.b64decode(lines[1]))
signature[-1] ^= 0xFF
lines[1] = base64.b64encode(bytes(signature))
open(sys.argv[1], "wb").write(b"\n".join(lines))
EOF
start_self "$self_run/launcher-bad-signature.log"
wait_for 600 in_log "$self_run/launcher-bad-signature.log" "[UPDATE] Launcher update skipped: " ||
  fail "the launcher did not refuse the bad signature"
sleep 2
gone "$self_pid" && fail "the launcher ended after the bad signature"
cmp -s "$self_run/Launcher-1.0.0.exe" "$self_game/Launcher.exe" || fail "the bad signature changed Launcher.exe"
leftovers=$(cd "$self_game" && ls -A | grep -E '^Launcher\.exe\.' || true)
[[ -z $leftovers ]] || fail "the bad signature left $leftovers beside the program"
close_self
cp "$self_run/good.minisig" "$signature"
say "a bad signature kept launcher 1.0.0 as it was ($((SECONDS - step_began)) s)"

say "the Windows program took $((SECONDS - began)) s"
