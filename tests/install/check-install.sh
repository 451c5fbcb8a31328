#!/bin/sh
# Installs the build into a fresh prefix, as `make install PREFIX=...` does, and checks what lands
# there: both programs, a valid desktop entry that starts the tool at home, valid AppStream
# metadata that names the licence, the icon and the licence. Usage: check-install.sh BUILD_DIR
set -eu
build=$1
check=check-install
. "$(dirname "$0")/common.sh"
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install"; }

id=org.vandofinder.VandoFinder
for program in vandofinder vandofinder-scan; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
done
"$prefix/bin/vandofinder-scan" --version | grep -q '^vandofinder-scan ' || fail "installed vandofinder-scan does not run"

desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
icon="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
licence="$prefix/share/doc/vandofinder/copyright"
for file in "$desktop" "$metainfo" "$icon" "$licence"; do
    [ -s "$file" ] || fail "${file#$prefix/} is missing"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $id.desktop"
grep -q '<svg' "$icon" || fail "the icon is no SVG"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metadata names no MIT licence"
grep -q '^MIT License$' "$licence" || fail "share/doc/vandofinder/copyright is not the MIT licence"

# The entry starts the tool in the home directory, where it writes its files: run its command with
# a stand-in vandofinder that tells where it was started.
exec_line=$(sed -n '/^\[Desktop Entry\]/,/^\[/ s/^Exec=//p' "$desktop")
command=$(printf '%s\n' "$exec_line" | sed -n 's/^sh -c "\([^"\\$`]*\)"$/\1/p')
[ -n "$command" ] || fail "the entry's Exec line is not a plain sh -c \"...\": $exec_line"
mkdir "$prefix/home" "$prefix/fakebin"
printf '#!/bin/sh\npwd\n' >"$prefix/fakebin/vandofinder"
chmod +x "$prefix/fakebin/vandofinder"
started_in=$(cd / && HOME="$prefix/home" PATH="$prefix/fakebin:$PATH" sh -c "$command")
[ "$started_in" = "$prefix/home" ] || fail "the entry starts the tool in $started_in, not at home"

# The entry's actions: each listed has its group, whose command hands the action to the running tool.
grep -qx 'Actions=scan;hide-markers;watch-on;watch-off;' "$desktop" ||
    fail "the entry does not offer the actions scan, hide-markers, watch-on and watch-off"
for action in scan hide-markers watch-on watch-off; do
    action_exec=$(sed -n "/^\\[Desktop Action $action\\]/,/^\\[/ s/^Exec=//p" "$desktop")
    printf '%s\n' "$action_exec" | grep -q "vandofinder --$action\\b" ||
        fail "the action $action runs \"$action_exec\", not vandofinder --$action"
done

# The manual pages: installed compressed, well-formed, and each names every option of its program.
for page in vandofinder vandofinder-scan; do
    file="$prefix/share/man/man1/$page.1.gz"
    [ -s "$file" ] || fail "share/man/man1/$page.1.gz is missing"
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1 has warnings: $warnings"
    MANWIDTH=200 man -l "$file" 2>/dev/null | sed 's/\xe2\x80\x90/-/g' >"$scratch/$page.txt"
done
options=$("$prefix/bin/vandofinder-scan" --help | sed -n 's/^ *\(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "vandofinder-scan --help lists no options"
for option in $options -d --signatures --scan --hide-markers --hotkey --hide-hotkey --watch --watch-rate --watch-on --watch-off; do
    case $option in -d | --scan | --hide-markers | --hotkey | --hide-hotkey | --watch*) page=vandofinder ;; *) page=vandofinder-scan ;; esac
    grep -q -- "$option\b" "$scratch/$page.txt" || fail "$page(1) does not describe $option"
done
grep -q -- "--signatures\b" "$scratch/vandofinder.txt" || fail "vandofinder(1) does not describe --signatures"

echo "check-install: bin/, share/applications with its actions, share/metainfo, the icon, the licence and the manual pages installed and valid"
