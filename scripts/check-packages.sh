#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages into a fresh Debian 12 root and runs them there. Not part of the
# test command: it takes a few minutes and downloads from the Debian mirror. Needs root.
#
#   check-packages.sh [--prepare] [DEB...]
#
# The minimal root (debootstrap, variant minbase) is made once and kept in build/check-root/base;
# every run copies it, so each run starts from an untouched root. The packages
# (build/packages/*.deb unless named) must have no lintian error and their programs every
# protection hardening-check looks for (but control flow, see below); apt installs them in the copy,
# pulling every dependency and recommendation itself; then both programs answer --version, and
# inside a private network namespace with the root's own D-Bus system bus and avahi-daemon, the
# installed application started with --autosend finds the installed companion (on its default
# port), pairs with its code and sends the test photo, which the companion keeps. Last, ufw and
# firewalld read the companion's firewall rules and apply them (dry run, offline). Then each
# package goes alone, without recommendations, into a copy of its own: Qt's SVG plugins must have
# come with it, and the installed companion on Xvfb there must give its window an icon; that
# screen is kept as build/check-root/companion-alone.png. --prepare only makes the cached root. The mirror is the one apt uses here (PORTAL_DEBIAN_MIRROR overrides it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/build/check-root"
prepare_only=0
if [ "${1:-}" = "--prepare" ]; then prepare_only=1; shift; fi
[ "$(id -u)" -eq 0 ] || { echo "check-packages: needs root (debootstrap, chroot, a network namespace)" >&2; exit 1; }
# hardening-check is in devscripts.
"$root/scripts/apt-install.sh" debootstrap iproute2 util-linux lintian devscripts

mirror=${PORTAL_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(grep -hs -A3 '^Types:.*deb' /etc/apt/sources.list.d/*.sources | sed -n 's/^URIs: *\([^ ]*\/debian\/\?\)$/\1/p' | head -n1 || true)
    [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \+\(\[[^]]*\] \+\)\?\([^ ]*\) \+bookworm \+.*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1 || true)
    [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
fi

mkdir -p "$cache"
if [ ! -f "$cache/base/.complete" ]; then
    echo "== Making a minimal Debian 12 root from $mirror (once; kept in $cache/base)"
    rm -rf "$cache/base.part"
    debootstrap --variant=minbase bookworm "$cache/base.part" "$mirror"
    # Services installed in the root must not start there: this check starts its own.
    printf '#!/bin/sh\nexit 101\n' >"$cache/base.part/usr/sbin/policy-rc.d"
    chmod 755 "$cache/base.part/usr/sbin/policy-rc.d"
    touch "$cache/base.part/.complete"
    mv "$cache/base.part" "$cache/base"
fi
[ "$prepare_only" -eq 1 ] && exit 0

if [ $# -eq 0 ]; then
    set -- "$root"/build/packages/*.deb
fi
for deb; do [ -f "$deb" ] || { echo "check-packages: no package $deb (run scripts/package.sh)" >&2; exit 1; }; done

echo "== lintian (an error fails the check; warnings are listed)"
lintian --fail-on error --display-info "$@"

echo "== hardening-check on the packaged programs (a missing protection fails the check)"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for deb; do dpkg-deb -x "$deb" "$unpacked"; done
# Debian 12's own C start files (Scrt1.o, crti.o) carry no CET marks, so the linker marks no
# program there for control-flow protection, whatever it was compiled with.
hardening-check --nocfprotection "$unpacked"/usr/bin/*

# fresh_root DIR DEB...: a copy of the cached root, with the packages in /root/packages.
fresh_root() {
    local dir=$1
    shift
    rm -rf "$dir"
    cp -a "$cache/base" "$dir"
    mkdir -p "$dir/root/packages" "$cache/archives/partial"
    cp "$@" "$dir/root/packages/"
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    # A Debian 12 system as installed: its updates and security updates too.
    {
        echo "deb $mirror bookworm main"
        echo "deb $mirror bookworm-updates main"
        case $mirror in */debian | */debian/) echo "deb ${mirror%/}-security bookworm-security main" ;; esac
    } >"$dir/etc/apt/sources.list"
    cp "$root/scripts/lib/check-in-root.sh" "$root/scripts/lib/icons-in-root.sh" "$root/scripts/lib/stop.sh" "$dir/root/"
}
run="$cache/run"
fresh_root "$run" "$@"

# Every mount lives in a mount namespace of this run's own and goes with it; downloaded
# packages are kept between runs.
in_root() {
    unshare --mount --propagation private "$@"
}
# shellcheck disable=SC2016
setup_mounts='
    mount --bind /dev "$RUN/dev" && mount -t proc proc "$RUN/proc" && mount -t sysfs sys "$RUN/sys" &&
    mount -t tmpfs run "$RUN/run" && mount --bind "$ARCHIVES" "$RUN/var/cache/apt/archives"'
export RUN="$run" ARCHIVES="$cache/archives"

echo "== Installing into the fresh root with apt: $(cd "$run/root/packages" && echo *.deb)"
# shellcheck disable=SC2016
in_root sh -c "$setup_mounts"' && exec chroot "$RUN" sh -c "
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq &&
    apt-get install -y -q -o Dpkg::Use-Pty=0 /root/packages/*.deb"'

echo "== Installed"
# shellcheck disable=SC2016
chroot "$run" dpkg-query -W -f='${Package} ${Version} ${Status}\n' tarvok-portal tarvok-companion avahi-daemon
echo "== tarvok-companion --version"
chroot "$run" tarvok-companion --version
echo "== tarvok-portal --version"
chroot "$run" tarvok-portal --version

echo "== One transfer in a private network namespace"
# A network namespace of its own, with only lo (multicast on): nothing reaches the real network.
# A process namespace too: whatever the check leaves running ends with it.
# shellcheck disable=SC2016
in_root unshare --net --pid --fork sh -c 'ip link set lo up && ip link set lo multicast on && '"$setup_mounts"' &&
    exec chroot "$RUN" bash /root/check-in-root.sh'
echo "== The firewall rules as ufw and firewalld read them (both installed after the transfer)"
# shellcheck disable=SC2016
in_root sh -c "$setup_mounts"' && exec chroot "$RUN" sh -s' <<'IN_ROOT'
set -e
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends ufw firewalld \
    >/root/firewall-install.log 2>&1 || { cat /root/firewall-install.log; exit 1; }
ufw app info "Tarvok Companion"
echo "-- ufw --dry-run allow \"Tarvok Companion\""
ufw --dry-run allow "Tarvok Companion" | grep -E '^-A ufw6?-user-input'
firewall-offline-cmd --info-service=tarvok-companion
echo "-- firewall-offline-cmd --add-service=tarvok-companion"
firewall-offline-cmd --add-service=tarvok-companion
firewall-offline-cmd --list-services | grep -w tarvok-companion
IN_ROOT
# Each package alone, without its recommendations, in a root of its own: what it draws must not
# depend on a package the other one, or a recommendation, happened to bring.
for deb; do
    package=$(dpkg-deb -f "$deb" Package)
    export RUN="$cache/alone-$package"
    fresh_root "$RUN" "$deb"
    echo "== $package alone, without recommendations: its SVG icons load"
    # shellcheck disable=SC2016
    in_root sh -c "$setup_mounts"' && exec chroot "$RUN" sh -c "
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq &&
        apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends /root/packages/*.deb >/root/install.log 2>&1 ||
            { cat /root/install.log; exit 1; }
        bash /root/icons-in-root.sh plugins"'
    [ "$package" = tarvok-companion ] || { rm -rf "$RUN"; continue; }
    # shellcheck disable=SC2016
    in_root sh -c "$setup_mounts"' && exec chroot "$RUN" sh -c "
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends xvfb x11-utils \
            >/root/tools-install.log 2>&1 || { cat /root/tools-install.log; exit 1; }"'
    # shellcheck disable=SC2016
    in_root unshare --net --pid --fork sh -c 'ip link set lo up && '"$setup_mounts"' &&
        exec chroot "$RUN" bash /root/icons-in-root.sh window'
    python3 "$root/scripts/lib/xwd-to-png.py" "$RUN/root/icons/screen.xwd" "$cache/companion-alone.png"
    echo "the screen: $cache/companion-alone.png"
    rm -rf "$RUN"
done
echo "== Passed"
