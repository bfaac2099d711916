#!/usr/bin/env bash
# The Debian package, installed into a fresh directory tree (dpkg --root, the maintainer
# scripts run outside a chroot with DPKG_ROOT set, as the package supports):
#   tests/package/run.sh BUILD_DIR    (a build folder of this tree, e.g. build/plain)
# Builds the package from BUILD_DIR (nothing is compiled again), installs it, and checks the
# files, the system root and certificate that installing makes, the units (systemd-analyze
# verify), an upgrade over itself (a shared folder and its record kept), removal (the data
# kept) and purge (only what the package made removed), and that the installed server serves
# a login over HTTPS with the generated certificate. Root only (dpkg); exit 77 = skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: tests/package/run.sh BUILD_DIR}
if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped (dpkg --root needs root)"
  exit 77
fi
for tool in dpkg-buildpackage dh systemd-analyze openssl; do
  command -v "$tool" >/dev/null || { echo "package test: $tool is missing (scripts/setup)" >&2; exit 1; }
done

passed=0
failed=0
check() {  # check TEXT COMMAND...: one named check
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "package test: FAILED: $what" >&2
  fi
}

scripts/package --reuse "$build" >/dev/null
deb=$(ls "$PWD"/build/package/tane_*.deb)
tree=$(mktemp -d /tmp/tane-package.XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT
mkdir -p "$tree"/var/lib/dpkg/{info,updates,triggers}
touch "$tree"/var/lib/dpkg/{status,available}
# The package's dependencies are not installed in the tree (the programs run with the
# machine's libraries, through their relative RPATH).
pkg() { dpkg --root="$tree" --force-script-chrootless --force-depends --log=/dev/null "$@"; }

# --- installation
out=$(pkg -i "$deb" 2>/dev/null)
ctl="$tree/usr/bin/tanectl"
for f in usr/lib/tane/bin/tane-webapi usr/lib/tane/bin/tane-webapi-worker \
  usr/lib/tane/bin/tanectl usr/lib/tane/bin/tane-scheduler usr/bin/tanectl \
  usr/sbin/tane-webapi usr/sbin/tane-scheduler; do
  check "$f is an installed program" test -x "$tree/$f"
done
for f in usr/lib/tane/module/TANE.Core.Share.so usr/lib/tane/lib/libtane_platform.so \
  usr/lib/tane/lib/libtane_webapi.so usr/share/tane/web/index.html \
  usr/lib/tane/rootfs/usr/tane/bin/tanesnapschedtask.sh etc/default/tane-webapi \
  usr/share/man/man8/tanectl.8.gz usr/share/man/man8/tane-webapi.8.gz \
  usr/share/man/man8/tane-scheduler.8.gz usr/lib/tmpfiles.d/tane.conf; do
  check "$f is installed" test -f "$tree/$f"
done
check "the programs find their libraries" sh -c "ldd '$tree/usr/lib/tane/bin/tanectl' | grep -q '=> $tree/usr/lib/tane/bin/../lib/libtane_webapi.so'"
check "tanectl runs from the tree" sh -c "'$ctl' 2>&1 | grep -q 'usage: tanectl'"
# The system root, as `tanectl system init` makes it.
for f in var/lib/tane/tane.db etc/taneinfo.conf etc.defaults/taneinfo.conf \
  usr/tane/bin/tanesnapschedtask.sh; do
  check "installing made the root's $f" test -e "$tree/$f"
done
# The certificate: made, its key private, its fingerprint printed.
cert="$tree/etc/tane/tls/server.crt"
key="$tree/etc/tane/tls/server.key"
check "a certificate was made" openssl x509 -in "$cert" -noout
check "its key is private" test "$(stat -c %a "$key")" = 600
check "it names 127.0.0.1" sh -c "openssl x509 -in '$cert' -noout -ext subjectAltName | grep -q 'IP Address:127.0.0.1'"
fp=$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | cut -d= -f2)
check "its fingerprint was printed" grep -qF "$fp" <<<"$out"

# --- the units
units="$tree/lib/systemd/system"
for u in tane-start tane-webapi tane-scheduler tane-smbd; do
  check "unit $u is installed" test -f "$units/$u.service"
done
for u in tane-start tane-webapi tane-scheduler; do
  check "unit $u is enabled" test -L "$tree/etc/systemd/system/multi-user.target.wants/$u.service"
done
check "the Samba unit is left disabled" test ! -e "$tree/etc/systemd/system/multi-user.target.wants/tane-smbd.service"
# systemd-analyze verify --root looks for every unit and program in the tree: the machine's
# own units and the programs of the package's dependencies that the units run stand there
# for the packages a real system has.
cp -rn /lib/systemd/system/. "$units/"
for p in /usr/sbin/smbd /bin/kill; do
  if [ -x "$p" ]; then
    mkdir -p "$tree$(dirname "$p")"
    cp -n "$p" "$tree$p"
  fi
done
verify=$(systemd-analyze verify --man=no --root="$tree" \
  "$units"/tane-{start,webapi,scheduler,smbd}.service 2>&1) && rc=0 || rc=$?
[ -z "$verify" ] || echo "$verify" >&2
check "systemd-analyze verify passes and warns of nothing" test "$rc" = 0 -a -z "$verify"
check "the server unit starts after the start-up unit" grep -q '^After=.*tane-start.service' "$units/tane-webapi.service"
check "the server unit restarts on failure" grep -qx 'Restart=on-failure' "$units/tane-webapi.service"
check "the scheduler takes no new privileges" grep -qx 'NoNewPrivileges=yes' "$units/tane-scheduler.service"

# --- HTTPS with the generated certificate
printf 'pw-%s\n' "$$" | "$ctl" system --root "$tree" user add admin --password-stdin
"$ctl" system --root "$tree" group member administrators admin
check "the server takes a certificate" sh -c "'$tree/usr/sbin/tane-webapi' --help 2>&1 | grep -q -- --tls-cert"
{
  log="$tree/server.log"
  "$tree/usr/sbin/tane-webapi" --root "$tree" --listen 127.0.0.1 --port 0 \
    --tls-cert "$cert" --tls-key "$key" --module "$tree/usr/lib/tane/module/TANE.Core.Share.so" \
    --web "$tree/usr/share/tane/web" 2>"$log" &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -nE 's/.*listening on .*:([0-9]+).*/\1/p' "$log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  check "the installed server serves a login over HTTPS" sh -c "TANECTL_PASSWORD='pw-$$' '$ctl' call TANE.Core.Share list --url 'https://127.0.0.1:$port' --fingerprint '$fp' | grep -q '\"success\":true'"
  check "the certificate's authority check agrees" sh -c "TANECTL_PASSWORD='pw-$$' '$ctl' call TANE.Core.Share list --url 'https://127.0.0.1:$port' --ca '$cert' | grep -q '\"success\":true'"
  kill "$server" && wait "$server" 2>/dev/null || true
  server=""
}

# --- upgrade over itself keeps a folder and its record
mkdir -p "$tree/volume1"
"$ctl" system --root "$tree" volume add "$tree/volume1"
local_call() { TANE_ROOT="$tree" "$ctl" call "$@" --local; }
local_call TANE.Core.Share create name=kept \
  "shareinfo={\"name\":\"kept\",\"vol_path\":\"$tree/volume1\",\"desc\":\"kept\"}" >/dev/null
echo data >"$tree/volume1/kept/file.txt"
pkg -i "$deb" >/dev/null 2>&1
check "upgrade keeps the folder's record" sh -c "TANE_ROOT='$tree' '$ctl' call TANE.Core.Share get name=kept --local | grep -q '\"success\":true'"
check "upgrade keeps the folder's files" grep -qx data "$tree/volume1/kept/file.txt"
check "upgrade keeps the certificate" test "$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | cut -d= -f2)" = "$fp"

# --- removal keeps the data; purge removes only what the package made
pkg -r tane >/dev/null 2>&1
check "removal removes the programs" test ! -e "$tree/usr/lib/tane/bin/tanectl"
check "removal keeps the records" test -s "$tree/var/lib/tane/tane.db"
check "removal keeps the folder" grep -qx data "$tree/volume1/kept/file.txt"
check "removal keeps the certificate" test -f "$cert"
pkg -P tane >/dev/null 2>&1
check "purge removes the certificate it made" test ! -e "$cert" -a ! -e "$key"
check "purge removes its settings file" test ! -e "$tree/etc/default/tane-webapi"
check "purge keeps the records" test -s "$tree/var/lib/tane/tane.db"
check "purge keeps the folder" grep -qx data "$tree/volume1/kept/file.txt"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
