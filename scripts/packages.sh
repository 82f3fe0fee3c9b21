# Sourced by the README's commands: installs the Debian packages they need when missing.

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev libpng-dev nlohmann-json3-dev
  ca-certificates
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
  xvfb xauth x11-utils xdotool openbox wmctrl imagemagick
  openssl osslsigncode python3
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)

ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}
