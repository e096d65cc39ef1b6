#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian packages from the normal tree (build/): tarvok-portal (the application) and
# tarvok-companion, in build/packages/, and prints their paths. Installs what is missing first,
# builds only the programs and the files the packages carry, then runs CPack (packaging/).
#
#   package.sh [extra cmake arguments for the normal preset...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
# dpkg-shlibdeps computes the library dependencies; CPack finds the programs with file(1).
"$root/scripts/apt-install.sh" dpkg-dev file
if [ ! -f build/CMakeCache.txt ] || [ $# -gt 0 ]; then
    cmake --preset normal "$@"
fi
cmake --build build --target tarvok-portal tarvok-companion portal_package_files
rm -rf build/packages
(cd build && cpack -G DEB)
ls -1 "$root"/build/packages/*.deb
