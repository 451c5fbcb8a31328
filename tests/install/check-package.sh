#!/bin/sh
# Builds the Debian package from the build as `make package` does, but into a scratch directory (the
# build keeps whatever package it has), and checks it: its control fields, that it holds both
# programs, the desktop entry, the metadata, the icon and the licence under /usr and nothing else, and
# that the scanner unpacked from it runs with the system's Qt and scans the sample as the build's
# scanner does. Usage: check-package.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
check=check-package
. "$(dirname "$0")/common.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb=$(find "$scratch/out" -maxdepth 1 -name 'vandofinder_*.deb')
[ -n "$deb" ] && [ "$(printf '%s\n' "$deb" | wc -l)" -eq 1 ] || fail "cpack made no single vandofinder_*.deb"

# Control fields: the name, the version of the programs, this machine's architecture, and the
# dependencies that dpkg-shlibdeps found for the Qt libraries the programs link.
field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = vandofinder ] || fail "the package is called $(field Package)"
version=$("$build/tools/vandofinder-scan" --version | sed -n 's/^vandofinder-scan //p')
[ "$(field Version)" = "$version" ] || fail "the package's version $(field Version) is not the scanner's $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no maintainer or description"
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6; do
    field Depends | tr ',' '\n' | grep -q "^ *$library\( \|$\)" ||
        fail "Depends lacks $library: $(field Depends)"
done

# Contents: exactly these files (with their folders), owned by root, the programs executable.
dpkg-deb -c "$deb" >"$scratch/contents"
awk '$1 !~ /^d/ { print $6 }' "$scratch/contents" | sort >"$scratch/files"
id=org.vandofinder.VandoFinder
cat >"$scratch/expected" <<EOF
./usr/bin/vandofinder
./usr/bin/vandofinder-scan
./usr/share/applications/$id.desktop
./usr/share/doc/vandofinder/changelog.gz
./usr/share/doc/vandofinder/copyright
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/vandofinder-scan.1.gz
./usr/share/man/man1/vandofinder.1.gz
./usr/share/metainfo/$id.metainfo.xml
EOF
sort -o "$scratch/expected" "$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" >&2 || fail "the package holds other files than these"
awk '$2 != "root/root" { exit 1 }' "$scratch/contents" || fail "files not owned by root"
for program in vandofinder vandofinder-scan; do
    grep -q "^-rwxr-xr-x .* \./usr/bin/$program$" "$scratch/contents" || fail "usr/bin/$program is not executable"
done

# Unpacked into a scratch root: the scanner runs from there with nothing but the system's libraries
# (no search path into the build), and finds in the sample what the build's scanner finds.
dpkg -x "$deb" "$scratch/root"
scanner="$scratch/root/usr/bin/vandofinder-scan"
if readelf -d "$scanner" | grep -Eq 'R(UN)?PATH'; then
    fail "the packaged scanner has a library search path: $(readelf -d "$scanner" | grep -E 'R(UN)?PATH')"
fi
[ "$(env -u LD_LIBRARY_PATH "$scanner" --version)" = "vandofinder-scan $version" ] ||
    fail "the unpacked vandofinder-scan --version does not run"
env -u LD_LIBRARY_PATH "$scanner" -o "$scratch/packaged.dat" "$source/data/sample.png" 2>/dev/null ||
    fail "the unpacked scanner cannot scan the sample"
"$build/tools/vandofinder-scan" -o "$scratch/built.dat" "$source/data/sample.png" 2>/dev/null
[ -s "$scratch/built.dat" ] && cmp -s "$scratch/built.dat" "$scratch/packaged.dat" ||
    fail "the unpacked scanner finds other objects in the sample than the build's"
grep -q '<project_license>MIT</project_license>' "$scratch/root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the packaged metadata names no MIT licence"

echo "check-package: $(basename "$deb") ($(field Installed-Size) kB installed) holds both programs, the menu entry, the metadata, the icon and the licence; its scanner runs unpacked"
