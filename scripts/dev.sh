#!/usr/bin/env bash
# Korvalin's set-up, build, run and test, for a Debian 12 machine.
#   scripts/dev.sh run    install what is missing, build, start the program in demo/
#   scripts/dev.sh test   install what is missing, build, run every test (also under
#                         AddressSanitizer and UndefinedBehaviorSanitizer)
#   scripts/dev.sh bench  build and run the benchmarks
#   scripts/dev.sh package  build the Debian package korvalin_<version>_<arch>.deb here
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev sigrok-cli
          fonts-dejavu-core fonts-liberation2 xvfb xauth g++-mingw-w64-x86-64-win32
          gcc-avr binutils-avr avr-libc libsimavr-dev ccache gdb-avr
          qt6-translations-l10n librsvg2-bin desktop-file-utils appstream dpkg-dev lintian)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

build() { # build DIR [cmake options...]; with $targets set, only those targets
    local dir=$1
    shift
    # Looked up here, not at the top: on a new machine install_missing has only now brought ccache.
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$root" -B "$root/$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
    local only=()
    [ -n "${targets:-}" ] && only=(--target $targets)
    cmake --build "$root/$dir" "${only[@]}"
}

# The Windows serial layer is plain C++: compile-check it with the mingw-w64 cross compiler.
check_win32() {
    local cxx=x86_64-w64-mingw32-g++-win32
    command -v "$cxx" >/dev/null || { echo "win32 check skipped: $cxx not installed"; return 0; }
    for f in serial/win32line.cpp serial/clock.cpp serial/portnames.cpp serial/rscom.cpp \
             serial/systemlines.cpp virtualkit/virtualkit.cpp virtualkit/virtualkitline.cpp \
             storage/filewriter.cpp; do
        "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$root" "$root/$f"
    done
    echo "win32 serial layer and file writer: compile"
}

case "${1:-}" in
run)
    install_missing
    # The program and what "Beispiele" and demo/ offer; no benchmarks.
    targets="korvalin korvalin_samples" build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORVALIN_WERROR=ON
    mkdir -p demo
    # The demo folder's settings select COM9, the virtual kit, and a few programs wait there
    # for "Load Hex": the kit firmware of the Interface and Scope tabs, and programs for the
    # LEDs and the Terminal.
    [ -f demo/Velotrix.ini ] || printf 'COM9\r\n' >demo/Velotrix.ini
    for hex in blink.hex lauflicht_lf.hex; do
        [ -f "demo/$hex" ] || cp "tests/upload/fixtures/$hex" "demo/$hex"
    done
    for hex in kitfirmware/kitfirmware.hex kitdemo/hallo.hex kitdemo/echo.hex kitdemo/pwmhallo.hex \
               kitdemo/pwmhallo.elf kitdemo/poti.hex gdbdemo/counter.hex gdbdemo/counter.elf; do
        cp "build/release/avr/$hex" demo/
    done
    # A program of one's own: a copy of hallo.c and the kit's Makefile, to edit and `make`.
    [ -f demo/hallo.c ] || cp avr/kitdemo/hallo.c demo/
    [ -f demo/Makefile ] || cp build/release/samples/kit/Makefile demo/
    cp build/release/samples/kit/kit.gdb demo/
    cd demo
    shift # the rest goes to the program: scripts/dev.sh run --gdb 1234
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found: starting on a virtual X server (xvfb-run)."
        exec xvfb-run -a "$root/build/release/app/korvalin" "$@"
    fi
    exec "$root/build/release/app/korvalin" "$@"
    ;;
test)
    install_missing
    build build/debug -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_WERROR=ON -DKORVALIN_REQUIRE_ORACLES=ON
    ctest --test-dir build/debug --output-on-failure
    build build/asan -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_SANITIZE=ON -DKORVALIN_WERROR=ON \
        -DKORVALIN_REQUIRE_ORACLES=ON
    ctest --test-dir build/asan --output-on-failure
    check_win32
    ;;
bench)
    install_missing
    build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKORVALIN_WERROR=ON
    for b in build/release/bench/bench_*; do
        [ -f "$b" ] && [ -x "$b" ] || continue
        echo "== $(basename "$b")"
        QT_QPA_PLATFORM=offscreen "$b"
    done
    ;;
package)
    install_missing
    build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
    rm -f build/release/deb/korvalin_*.deb
    cpack --config build/release/CPackConfig.cmake -G DEB -B "$root/build/release/deb" >/dev/null
    deb=$(ls build/release/deb/korvalin_*.deb)
    cp "$deb" .
    lintian --fail-on error "$(basename "$deb")"
    echo "Made $(basename "$deb"); install it with: sudo apt-get install ./$(basename "$deb")"
    ;;
*)
    echo "usage: $0 run|test|bench|package" >&2
    exit 2
    ;;
esac
