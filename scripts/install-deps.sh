#!/bin/sh
# Installs the Debian packages that building, running and testing VandoFinder need and that are
# missing; does nothing when all are there. Usage: scripts/install-deps.sh [PACKAGE...]
set -eu

packages=${*:-"cmake ninja-build g++ make pkg-config dpkg-dev qt6-base-dev libgl-dev xvfb xauth xdotool x11-utils imagemagick openbox wmctrl desktop-file-utils appstream dbus dbus-daemon dunst clang-14 libclang-rt-14-dev libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-shape0-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-keysyms1-dev libxcb-xtest0-dev lintian man-db x11-xserver-utils sway swaybg grim pipewire xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk qt6-wayland qt6-image-formats-plugins libglib2.0-bin xrestop xcompmgr"}

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "install-deps: these packages are missing and I am not root (and there is no sudo):$missing" >&2
    exit 1
fi

echo "install-deps: installing$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
echo "install-deps: installed$missing"
