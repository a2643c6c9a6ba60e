# Installs the Debian packages given as arguments that are not installed yet.
# Quick when everything is there: dpkg is asked first, apt only for the rest.
# Recommended packages come along on purpose: Wine's fonts and GL pieces are
# recommendations, and the tests under Wine draw text and make a device.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Everything building and testing needs, native and Windows.
VANTREL_BUILD_PACKAGES=(cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
VANTREL_WINE_PACKAGES=(wine wine64 xvfb x11-utils pulseaudio pulseaudio-utils sox imagemagick
  fonts-wqy-microhei fonts-crosextra-carlito fonts-symbola locales debootstrap)
