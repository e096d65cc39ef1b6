#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Installs the Debian 12 packages the project needs, only those that are missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-declarative-dev libgl-dev qcoro-qt6-dev
    qt6-translations-l10n
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qttest
    qt6-svg-dev qml6-module-qtquick-layouts qml6-module-qt-labs-folderlistmodel
    qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects qml6-module-qtqml qml6-module-qtqml-models
    fonts-inter xvfb xdotool desktop-file-utils appstream groff-base tesseract-ocr tesseract-ocr-spa python3
    qt6-gtk-platformtheme libxcb1-dev at-spi2-core python3-pyatspi
    libavahi-client-dev avahi-daemon dbus-daemon dbus-bin iproute2 nftables util-linux openssl libssl-dev
    qtkeychain-qt6-dev gnome-keyring libsecret-tools
    libpoppler-qt6-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libexiv2-dev
    libheif-dev libheif-examples tzdata
    qt6-wayland sway phoc kwin-wayland grim wtype plasma-wayland-protocols libwayland-dev
    clang llvm
    reuse shellcheck
)

exec "$(dirname "$0")/apt-install.sh" "${packages[@]}"
