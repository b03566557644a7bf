#!/usr/bin/env bash
# The Debian package as an operator and a C developer get it: built by CPack from a configured
# build tree, its file list and control fields checked, unpacked into a scratch root, the
# unpacked OPCKorvel run on the simulator and read with opc-read, ended by SIGTERM and SIGHUP,
# a C program built with `pkg-config serlink` against the unpacked tree, the unit verified,
# lintian's findings shown.
#   scripts/package-test.sh [build-dir]        (default build; configured and built already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
src=$PWD

fail() { echo "package-test: $*" >&2; exit 1; }

# The package installs under /usr with its configuration in /etc; the prefix changes no object.
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/opckorvel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/opckorvel_*_amd64.deb)
echo "== $deb"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== file list"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=/usr/lib/$multiarch
expected=(
  /usr/bin/OPCKorvel /usr/bin/korvel-sim /usr/bin/opc-read /usr/bin/serlink-read
  "$lib/libserlink.so.1.0.11" "$lib/libserlink.so.1" "$lib/libserlink.so"
  "$lib/libkorvel-platform.so.1" "$lib/pkgconfig/serlink.pc" /usr/include/serlink.h
  /usr/share/opckorvel/OPCKorvel.html /usr/share/opckorvel/demo.sim
  /usr/share/opckorvel/demo/demo.net /usr/share/opckorvel/demo/Korvel.ini
  /etc/serlink/ports.ini /usr/lib/systemd/system/opckorvel.service
  /usr/share/man/man1/OPCKorvel.1.gz /usr/share/man/man1/korvel-sim.1.gz
  /usr/share/man/man1/opc-read.1.gz /usr/share/man/man1/serlink-read.1.gz
)
# The windows join the package when they are built.
if grep -q '^KORVEL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  expected+=(/usr/bin/opcprobe /usr/share/man/man1/opcprobe.1.gz)
fi
for f in "${expected[@]}"; do grep -qxF "$f" "$work/files" || fail "missing $f"; done
# Nothing of the build tree or the tests leaks into the package.
! grep -E 'test|/usr/local|\.a$' "$work/files" || fail "unexpected files above"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = opckorvel ] || fail "Package"
[ "$(field Version)" = 1.0.11 ] || fail "Version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture"
depends=$(field Depends)
required=(adduser libc6 libstdc++6 libsystemd0)
# The windows draw the channel's trend with Qt Charts.
grep -q '^KORVEL_GUI:BOOL=ON' "$build/CMakeCache.txt" && required+=(libqt6charts6)
for d in "${required[@]}"; do
  [[ ",$depends" == *", $d"* || "$depends" == "$d"* ]] || fail "Depends lacks $d: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -qxF /etc/serlink/ports.ini "$work/control/conffiles" || fail "ports.ini is no conffile"
grep -q '^libserlink 1 ' "$work/control/shlibs" || fail "shlibs: $(cat "$work/control/shlibs")"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst makes no user"

echo "== unpacked"
root=$work/root
dpkg-deb -x "$deb" "$root"
export LD_LIBRARY_PATH=$root$lib
bin=$root/usr/bin
[ -z "$(LD_LIBRARY_PATH= ldd "$bin/OPCKorvel" | grep 'not found' | grep -v 'korvel-platform\|serlink')" ] ||
  fail "OPCKorvel needs libraries the package does not depend on"
"$bin/OPCKorvel" --help | grep -q -- --headless || fail "OPCKorvel --help"

if command -v systemd-analyze >/dev/null; then
  # ExecStart must name the unpacked program; the manual page is looked up in the tree too.
  sed "s|/usr/bin/OPCKorvel|$bin/OPCKorvel|" "$root/usr/lib/systemd/system/opckorvel.service" \
    >"$work/opckorvel.service"
  # A misspelt setting is only a warning ("ignoring") with exit 0: any word from it fails.
  verify=$(MANPATH=$root/usr/share/man systemd-analyze verify "$work/opckorvel.service" 2>&1) ||
    fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
else
  echo "systemd-analyze not installed: unit not verified"
fi

"$bin/korvel-sim" --config "$root/usr/share/opckorvel/demo.sim" --map "$work/ports.ini" \
  >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/ports.ini" ] && break; sleep 0.05; done
[ -s "$work/ports.ini" ] || fail "korvel-sim did not start"
export SERLINK_PORTS=$work/ports.ini XDG_RUNTIME_DIR=$work XDG_DATA_HOME=$work/data

# A port nobody listens on, so that parallel runs and a local service do not clash.
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
for sig in TERM HUP; do
  cfg=$work/cfg-$sig
  mkdir -p "$cfg"
  cp "$root/usr/share/opckorvel/demo/Korvel.ini" "$cfg/"
  "$bin/OPCKorvel" --headless --config-dir "$cfg" --port "$port" \
    --project "$root/usr/share/opckorvel/demo/demo.net" 2>"$cfg/log" &
  korvel=$!
  pids+=("$korvel")
  item="COM1.Термометр[1].Температура"
  # The first answer may still be "not read yet": ask until a value with Good quality comes.
  ok=
  for _ in $(seq 20); do
    out=$("$bin/opc-read" --wait 10000 "opc.tcp://127.0.0.1:$port" "$item" 2>&1) || true
    if grep -q Good <<<"$out"; then ok=1; break; fi
    sleep 0.25
  done
  [ -n "$ok" ] || { cat "$cfg/log" >&2; fail "opc-read got no good value: $out"; }
  echo "$out"
  rm -f "$cfg/Korvel.ini.written"
  kill -"$sig" "$korvel"
  rc=0
  wait "$korvel" || rc=$?
  [ "$rc" = 0 ] || { cat "$cfg/log" >&2; fail "SIG$sig: exit $rc"; }
  grep -q "Получен сигнал SIG$sig" "$cfg/log" || fail "SIG$sig not logged"
  grep -q "Программа завершена$" "$cfg/log" || fail "SIG$sig: settings not written"
done

echo "== pkg-config serlink"
cat >"$work/sl.c" <<'C'
#include <serlink.h>
#include <stdio.h>
int main(void) {
  char name[4096];
  char *pname = name;
  uint16_t channels = 0, extra = 0;
  if (SL_GetDeviceInfoByType(3, &pname, &channels, &extra, NULL) != 0) return 1;
  SL_Handle port = SL_CreateCOM();
  if (port == NULL || SL_OpenCOM(port, "COM1") != 0) return 2;
  double value = 0;
  int32_t rc = SL_GetDeviceData(port, 3, 1, 0, &value);
  SL_CloseCOM(port);
  SL_FreeCOM(&port);
  if (rc != 0) return 3;
  printf("type 3: %u channels, reading 0 = %g\n", channels, value);
  return 0;
}
C
# The tree stands for /: pkg-config puts it before the file's /usr paths.
export PKG_CONFIG_LIBDIR=$root$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
flags=$(pkg-config --cflags --libs serlink)
[[ "$flags" == *"-L$root$lib"* ]] || fail "pkg-config points outside the tree: $flags"
# shellcheck disable=SC2086
cc -Wall -Werror -o "$work/sl" "$work/sl.c" $flags
"$work/sl"

if command -v lintian >/dev/null; then
  echo "== lintian (findings shown, not failed on)"
  lintian --tag-display-limit 0 "$deb" || true
else
  echo "lintian not installed: package not linted"
fi
echo "== package test passed"
