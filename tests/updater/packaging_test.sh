#!/usr/bin/env bash
# The Debian packages as an operator gets them: cpack from the programs the build made (nothing is
# rebuilt), their control data, and the installed programs starting: the server listening, the
# desktop program headless with its bridge serving the UI and registered with that server.
# Installs into this machine with dpkg -i when nothing of ours is there to clobber (CI's throwaway
# container), and removes the packages again; otherwise, or with VELMOR_PACKAGE_TEST_ROOT=1, into
# a temporary root with dpkg --root, after checking that this machine satisfies their dependencies.
# Usage: packaging_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/velmor-packaging-XXXXXX)
pids=()
installed=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for p in "${installed[@]}"; do dpkg --purge "$p" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "packaging_test: $*" >&2; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"
for program in velmor-desktop velmor-server; do
  [ -x "$build/bin/$program" ] || fail "$build/bin/$program is not built"
done
before=$(stat -c %Y "$build/bin/velmor-desktop")

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
[ "$(stat -c %Y "$build/bin/velmor-desktop")" = "$before" ] || fail "cpack rebuilt the program"
desktop_deb="$work/packages/velmor-desktop_${version}_${arch}.deb"
server_deb="$work/packages/velmor-server_${version}_${arch}.deb"
[ -f "$desktop_deb" ] && [ -f "$server_deb" ] || { ls -R "$work/packages"; fail "package files not named as expected"; }

# Control data.
dpkg-deb --info "$desktop_deb"
field() { dpkg-deb --field "$1" "$2"; }
[ "$(field "$desktop_deb" Package)" = velmor-desktop ] || fail "desktop package name"
[ "$(field "$desktop_deb" Version)" = "$version" ] || fail "desktop package version"
[ "$(field "$desktop_deb" Architecture)" = "$arch" ] || fail "desktop package architecture"
for dep in libc6 libcurl4 libssl3 libsqlite3-0 libqt6webenginecore6 libgstreamer1.0-0 gstreamer1.0-nice; do
  field "$desktop_deb" Depends | tr ',' '\n' | grep -q "^ *$dep\b" || fail "desktop package does not depend on $dep"
done
field "$server_deb" Depends | tr ',' '\n' | grep -q "^ *libsqlite3-0\b" || fail "server package does not depend on libsqlite3-0"
dpkg-deb --contents "$desktop_deb" | awk '{print $6}' >"$work/desktop.files"
dpkg-deb --contents "$server_deb" | awk '{print $6}' >"$work/server.files"
for f in ./usr/bin/velmor-desktop ./usr/share/applications/velmor-desktop.desktop \
  ./usr/share/icons/hicolor/scalable/apps/velmor-desktop.svg; do
  grep -qx "$f" "$work/desktop.files" || fail "desktop package lacks $f"
done
for f in ./usr/bin/velmor-server ./usr/lib/systemd/system/velmor-server.service; do
  grep -qx "$f" "$work/server.files" || fail "server package lacks $f"
done
if command -v desktop-file-validate >/dev/null; then
  dpkg-deb --fsys-tarfile "$desktop_deb" | tar -xO ./usr/share/applications/velmor-desktop.desktop >"$work/entry.desktop"
  desktop-file-validate "$work/entry.desktop"
fi
# The packages carry stripped programs, not the build's debug information.
dpkg-deb --fsys-tarfile "$desktop_deb" | tar -xO ./usr/bin/velmor-desktop >"$work/velmor-desktop.extracted"
if readelf -S "$work/velmor-desktop.extracted" | grep -q '\.debug_info'; then fail "the packaged program is not stripped"; fi

# Every dependency must be satisfied by what this machine has installed.
satisfied() {  # one alternative: "name" or "name (op version)"
  local name op want have
  read -r name op want <<<"$(echo "$1" | sed 's/[()]//g')"
  have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | sed -n 's/^install ok installed //p')
  [ -n "$have" ] || return 1
  [ -z "$op" ] || dpkg --compare-versions "$have" "$op" "$want"
}
for deb in "$desktop_deb" "$server_deb"; do
  while IFS= read -r group; do
    ok=0
    IFS='|' read -ra alternatives <<<"$group"
    for alt in "${alternatives[@]}"; do satisfied "$alt" && ok=1 && break; done
    [ $ok = 1 ] || fail "$(basename "$deb"): dependency not satisfied here: $group"
  done < <(field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//')
done

# Install.
clobbers() {
  dpkg-query -W velmor-desktop velmor-server >/dev/null 2>&1 && return 0
  [ -e /usr/bin/velmor-desktop ] || [ -e /usr/bin/velmor-server ] || [ -d /run/systemd/system ]
}
if [ "${VELMOR_PACKAGE_TEST_ROOT:-0}" != 1 ] && [ "$(id -u)" = 0 ] && ! clobbers; then
  echo "packaging_test: installing into this machine with dpkg -i"
  installed=(velmor-desktop velmor-server)
  dpkg -i "$desktop_deb" "$server_deb" || fail "dpkg -i failed"
  root=""
else
  echo "packaging_test: installing into a temporary root with dpkg --root"
  root="$work/root"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  # The libraries live on this machine, not in the temporary root (checked above); the server's
  # maintainer scripts need a system to run in, so its files are unpacked alone.
  # (dpkg lists each library it cannot find in the empty root; only a failure is worth showing.)
  dpkg --root="$root" --force-depends --force-not-root -i "$desktop_deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --root -i failed"; }
  dpkg --root="$root" --force-depends --force-not-root --unpack "$server_deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --root --unpack failed"; }
fi
[ -x "$root/usr/bin/velmor-desktop" ] && [ -x "$root/usr/bin/velmor-server" ] || fail "programs not installed"
[ -z "$root" ] && { [ "$(dpkg-query -W -f='${Status}' velmor-desktop)" = "install ok installed" ] ||
  fail "velmor-desktop is not recorded as installed"; }

# The installed server, then the installed program against it.
wait_for() {  # file pattern
  for _ in $(seq 1 3000); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}
VELMOR_LISTEN=127.0.0.1:0 VELMOR_DATA_DIR="$work/server-data" "$root/usr/bin/velmor-server" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for "$work/server.log" '"server listening"' || { cat "$work/server.log"; fail "the installed server did not start"; }
addr=$(sed -n 's/.*"server listening".*"addr":"\([^"]*\)".*/\1/p' "$work/server.log" | head -1)

VELMOR_HEADLESS=1 DATA_DIR="$work/desktop-data" SERVER_URL="http://$addr" VELMOR_KEYRING=file VELMOR_STUN_URLS= \
  "$root/usr/bin/velmor-desktop" >"$work/desktop.log" 2>&1 &
desktop=$!
pids+=($desktop)
wait_for "$work/desktop.log" '"bridge listening"' || { cat "$work/desktop.log"; fail "the installed program's bridge did not come up"; }
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/desktop-data/bridge.json")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$work/desktop-data/bridge.json")
curl -sf "http://127.0.0.1:$port/?token=$token" -o "$work/index.html" || fail "the bridge does not serve the UI"
grep -q 'id="root"' "$work/index.html" || fail "the UI page is not the program's"
wait_for "$work/desktop.log" '"identity loaded"' || { cat "$work/desktop.log"; fail "the installed program did not register"; }
kill -TERM "$desktop"
status=0
wait "$desktop" || status=$?
[ "$status" = 0 ] || { cat "$work/desktop.log"; fail "the installed program exited with status $status"; }
echo "packaging_test: passed ($(du -k "$desktop_deb" | cut -f1) KiB desktop, $(du -k "$server_deb" | cut -f1) KiB server)"
