# Shared by scripts/run and scripts/test: install what is missing, then build. Sourced, not run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
JOBS="$(nproc)"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxi-dev
  nlohmann-json3-dev libyaml-cpp-dev libyaml-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev
  libcpp-httplib-dev googletest libgtest-dev libgmock-dev minisign
  xvfb xauth openbox xdotool x11-utils dbus dbus-x11 at-spi2-core
  weston xwayland xdg-desktop-portal libglib2.0-bin
  fonttools locales
  clang-tidy clang-format
  dpkg-dev fakeroot lintian desktop-file-utils appstream
)
# The input methods of Chinese desktops, which the tests type through; their recommendations are desktop services
# the tests do not need.
APT_PACKAGES_NO_RECOMMENDS=(fcitx5 fcitx5-frontend-gtk3 ibus ibus-gtk3 ibus-libpinyin)

install_packages() {
  local missing=() missing_alone=()
  for package in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  for package in "${APT_PACKAGES_NO_RECOMMENDS[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing_alone+=("$package")
  done
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
  if ((${#missing[@]} + ${#missing_alone[@]})); then
    echo "Installing: ${missing[*]} ${missing_alone[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    if ((${#missing[@]})); then apt-get install -y -qq "${missing[@]}" >/dev/null; fi
    if ((${#missing_alone[@]})); then apt-get install -y -qq --no-install-recommends "${missing_alone[@]}" >/dev/null; fi
  fi
  # Debian 12's own nodejs is older than the web UI's toolchain: stop here, saying so, not deep in a build.
  node "$ROOT/scripts/node-version.mjs" "$ROOT/ui/package-lock.json"
}

# The locale Pellora's users run, which the window tests also run in; generated once.
generate_chinese_locale() {
  if locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then return; fi
  echo "Generating the zh_CN.UTF-8 locale"
  localedef -i zh_CN -c -f UTF-8 -A /usr/share/locale/locale.alias zh_CN.UTF-8
}

build_ui() {
  cd "$ROOT/ui"
  if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
  fi
  npm run build
  cd "$ROOT"
}

build_native() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD" --parallel "$JOBS"
}

# Starts Xvfb with openbox on a free display when there is none (no X server and no Wayland one); sets DISPLAY.
start_display() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then return; fi
  # A Wayland session without XWayland is a display too: Pellora opens a Wayland window there.
  if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then return; fi
  local number=99
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$number"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  sleep 0.5
  echo "No display found: started Xvfb on $DISPLAY with openbox."
}

stop_display() {
  [[ -n "${OPENBOX_PID:-}" ]] && kill "$OPENBOX_PID" 2>/dev/null || true
  [[ -n "${XVFB_PID:-}" ]] && kill "$XVFB_PID" 2>/dev/null || true
}
