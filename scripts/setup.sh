#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# only those that are missing. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libqpdf-dev qpdf
  libharfbuzz-dev libfontconfig-dev libfreetype-dev
  libgtest-dev libgmock-dev
  poppler-utils libpoppler-cpp-dev pdftk-java mupdf-tools
  fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35
  fonts-kacst-one  # an Arabic face, for the fallback to another script
  xvfb xauth icc-profiles-free
  openssl
  bindfs  # a FUSE view without the swap, for the rows of programs racing there
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "Please install as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
