#!/usr/bin/env bash
# Runs a set-up command of the README on a fresh, minimal Debian 12, as a new
# user would: a system made with `debootstrap --variant=minbase bookworm`,
# nothing else installed, the repository copied in, the command run as root
# in a chroot.  Prints the command's time and its last lines.  By hand only:
# CI does not run it (it downloads a Debian system and, for the test
# command, about a gigabyte of packages).
#
# usage: tests/setup/minimal-debian.sh [COMMAND]   (default: ./scripts/run-sample.sh)
# environment:
#   MINIMAL_DEBIAN_DIR  folder of the systems (default /var/tmp/kestrava-minimal-debian):
#                       pristine/ is made once and kept, run/ is a fresh copy per run
#   MIRROR              the Debian mirror (default http://deb.debian.org/debian)
#   KEEP=1              keeps run/ (with run/root/kestrava.log) after the run
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command=${1:-./scripts/run-sample.sh}
dir=${MINIMAL_DEBIAN_DIR:-/var/tmp/kestrava-minimal-debian}
mirror=${MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "minimal-debian: debootstrap and chroot need root" >&2; exit 1; }

"$top/scripts/install-deps.sh" minimal-debian
mkdir -p "$dir"
if [ ! -f "$dir/pristine/.complete" ]; then
  echo "minimal-debian: debootstrap --variant=minbase bookworm $dir/pristine"
  rm -rf "$dir/pristine"
  debootstrap --variant=minbase bookworm "$dir/pristine" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
    { tail -n 20 "$dir/debootstrap.log" >&2; exit 1; }
  touch "$dir/pristine/.complete"
fi

root=$dir/run
mounted=()
finish() {
  local status=$? pid m
  # Processes the command left running inside the system (a server, a
  # wineserver), each by its id, then the mounts, innermost first.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
    echo "minimal-debian: stopping process $pid left in the system: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill "$pid" 2>/dev/null || true
  done
  for ((m = ${#mounted[@]} - 1; m >= 0; m--)); do
    umount "${mounted[m]}" 2>/dev/null || umount -l "${mounted[m]}" || true
  done
  [ "${KEEP:-0}" = 1 ] || rm -rf --one-file-system "$root"
  exit "$status"
}
trap finish EXIT
rm -rf --one-file-system "$root"
cp -a "$dir/pristine" "$root"
rm -f "$root/.complete"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A network that inspects TLS (a company proxy) signs with a CA of its own,
# which the host trusts through its local certificates; the system inside
# trusts the same ones, or npm cannot reach the registry.  The packages of
# the system itself are not touched.
extra_ca=()
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  cat /usr/local/share/ca-certificates/*.crt >"$root/etc/host-local-ca.pem"
  extra_ca=(NODE_EXTRA_CA_CERTS=/etc/host-local-ca.pem)
fi
for m in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$m"
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sysfs "$root/sys" ;;
    dev/shm) mount -t tmpfs -o mode=1777 shm "$root/dev/shm" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done

# The repository as committed and as edited, without build folders.
mkdir -p "$root/src/kestrava"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z -co --exclude-standard | xargs -0 tar -cf - --no-recursion) |
    tar -xf - -C "$root/src/kestrava"
else
  tar -C "$top" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$root/src/kestrava"
fi

echo "minimal-debian: $command, in a fresh minimal Debian 12 ($root)"
start=$(date +%s)
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "${extra_ca[@]}" \
  bash -c "cd /src/kestrava && $command" >"$root/root/kestrava.log" 2>&1 || status=$?
seconds=$(( $(date +%s) - start ))
echo "minimal-debian: $command: exit status $status after $((seconds / 60)) min $((seconds % 60)) s; its last lines:"
tail -n "${LINES_SHOWN:-25}" "$root/root/kestrava.log"
exit "$status"
