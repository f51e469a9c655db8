#!/usr/bin/env bash
# check_install.sh BUILD_DIR WITH_PNGS WITH_FIRMWARE WITH_PACKAGE
# Installs an already built tree into a temporary prefix, checks the installed files, and
# (where cpack's DEB tools and lintian are installed) packages the same tree and lints it.
set -uo pipefail
build=$1 with_pngs=$2 with_firmware=$3 with_package=$4
app_id=org.korvalin.Korvalin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
have() { command -v "$1" >/dev/null; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; }

expected=(bin/korvalin bin/korvalin-run
          share/applications/$app_id.desktop
          share/metainfo/$app_id.metainfo.xml
          share/icons/hicolor/scalable/apps/$app_id.svg
          share/korvalin/blink.hex share/korvalin/lauflicht_lf.hex
          share/man/man1/korvalin.1.gz share/man/man1/korvalin-run.1.gz
          share/doc/korvalin/copyright share/doc/korvalin/changelog.gz)
sizes=(16 22 24 32 48 64 128 256)
if [ "$with_pngs" = 1 ]; then
    for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x$s/apps/$app_id.png"); done
else
    echo "note: rsvg-convert was not found at configure time, so only the SVG icon is checked"
fi
[ "$with_firmware" = 1 ] && expected+=(share/korvalin/kitfirmware.hex share/korvalin/hallo.hex share/korvalin/echo.hex
                                       share/korvalin/hallo.c share/korvalin/echo.c
                                       share/korvalin/pwmhallo.hex share/korvalin/pwmhallo.elf share/korvalin/pwmhallo.c
                                       share/korvalin/counter.hex share/korvalin/counter.elf share/korvalin/counter.c
                                       share/korvalin/kit/kit.h share/korvalin/kit/libkit.a
                                       share/korvalin/kit/Makefile share/korvalin/kit/kit.gdb)
expected+=(share/doc/korvalin/erste-schritte.md)
for f in "${expected[@]}"; do
    [ -s "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/korvalin" ] || fail "bin/korvalin is not executable"
# The Makefile template finds the kit library where the package puts it.
if [ "$with_firmware" = 1 ]; then
    grep -q '^KIT ?= /.*/share/korvalin/kit$' "$prefix/share/korvalin/kit/Makefile" ||
        fail "kit Makefile does not name the installed kit folder: $(grep '^KIT' "$prefix/share/korvalin/kit/Makefile")"
fi
[ -x "$prefix/bin/korvalin-run" ] || fail "bin/korvalin-run is not executable"
# The runner needs no display: it answers with none set.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/korvalin-run" --version >/dev/null 2>&1 ||
    fail "korvalin-run --version fails without a display"

# A PNG's width and height stand big-endian at bytes 16 to 23; each must match its folder.
if [ "$with_pngs" = 1 ]; then
    for s in "${sizes[@]}"; do
        png=$prefix/share/icons/hicolor/${s}x$s/apps/$app_id.png
        [ -f "$png" ] || continue
        dims=$(od -An -tu4 --endian=big -j16 -N8 "$png" | tr -s ' ')
        [ "$dims" = " $s $s" ] || fail "$png is not $s x $s:$dims"
    done
fi

for gz in share/man/man1/korvalin.1.gz share/man/man1/korvalin-run.1.gz share/doc/korvalin/changelog.gz; do
    gzip -t "$prefix/$gz" 2>/dev/null || fail "$gz is not gzip data"
done

# The entry must name what is installed: the icon, and the program it starts.
desktop=$prefix/share/applications/$app_id.desktop
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = "$app_id" ] || fail "desktop entry names icon '$icon'"
grep -q '^Exec=.*exec korvalin"$' "$desktop" || fail "desktop entry does not start korvalin: $(grep ^Exec= "$desktop")"
# The window class the program sets (its application name) ties its windows to the entry.
grep -q '^StartupWMClass=Korvalin$' "$desktop" || fail "desktop entry names no StartupWMClass=Korvalin"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$prefix/share/metainfo/$app_id.metainfo.xml" ||
    fail "metainfo does not launch $app_id.desktop"

if have desktop-file-validate; then
    desktop-file-validate "$desktop" | grep -v ': hint: ' && fail "desktop-file-validate"
    desktop-file-validate "$desktop" >/dev/null || fail "desktop-file-validate"
else
    echo "skipped: desktop-file-validate not installed (Debian: desktop-file-utils)"
fi
if have appstreamcli; then
    appstreamcli validate --no-net --no-color "$prefix/share/metainfo/$app_id.metainfo.xml" >"$tmp/as.log" 2>&1 ||
        { cat "$tmp/as.log"; fail "appstreamcli validate"; }
else
    echo "skipped: appstreamcli not installed (Debian: appstream)"
fi

if [ "$with_package" != 1 ]; then
    echo "skipped: Debian package check in a sanitizer build"
elif have cpack && have dpkg-shlibdeps && have lintian && [ -f "$build/CPackConfig.cmake" ]; then
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
    deb=$(ls "$tmp"/pkg/korvalin_*.deb 2>/dev/null | head -n 1)
    if [ -n "$deb" ]; then
        depends=$(dpkg-deb -f "$deb" Depends)
        for d in qt6-translations-l10n libqt6widgets6; do
            [[ $depends == *"$d"* ]] || fail "package does not depend on $d: $depends"
        done
        # Errors fail; warnings are shown for the record.
        lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
        lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors on $(basename "$deb")"
    else
        fail "cpack made no korvalin_*.deb"
    fi
else
    echo "skipped: Debian package check (needs cpack, dpkg-shlibdeps from dpkg-dev, lintian)"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed files complete and valid"
