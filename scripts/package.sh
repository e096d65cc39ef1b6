#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian packages: tarvok-portal (the application) and tarvok-companion, in
# build/packages/, and prints their paths. Installs what is missing first, builds only the programs
# and the files the packages carry, then runs CPack (packaging/).
#
#   package.sh [extra cmake arguments for the package tree...]
#
# The packages are built in a tree of their own, build-package/, with Debian's hardening flags as
# dpkg-buildflags gives them (the stack protector, fortified libc calls, read-only relocations and
# immediate binding), since both programs parse what arrives from the network; the normal tree the
# tests use keeps its own flags. Debian 12's dpkg-buildflags does not yet add stack clash
# protection, so it is appended. scripts/check-packages.sh checks the result with hardening-check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
# dpkg-shlibdeps computes the library dependencies; CPack finds the programs with file(1).
"$root/scripts/apt-install.sh" dpkg-dev file
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_APPEND=-fstack-clash-protection
# CMake reads no CPPFLAGS: the preprocessor's flags (_FORTIFY_SOURCE) go with the compiler's.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Given every time, so a changed flag reaches a tree configured before.
cmake -S "$root" -B "$root/build-package" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" "$@"
cmake --build build-package --target tarvok-portal tarvok-companion portal_package_files
rm -rf build/packages
mkdir -p build
(cd build-package && cpack -G DEB -B "$root/build/packages")
ls -1 "$root"/build/packages/*.deb
