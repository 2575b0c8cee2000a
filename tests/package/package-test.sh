#!/usr/bin/env bash
# Builds the Debian package the way a packager would, from a program-only
# build (-DBUILD_TESTING=OFF) of a copy of the source in a scratch directory,
# and checks it the way a user would meet it: the files it holds, its control
# fields, lintian (its hardening tags too) and the binary's hardening marks,
# the launcher, and the packaged program itself, which must open its window
# on a virtual X display, with the class that the launcher names, then end
# with status 0 and nothing on standard error when the window is closed.
# A second build of another copy, at another path, built out of the source
# tree in a build folder of another name, at a later time and under umask
# 077 (as on a hardened machine, where a clone's files are the owner's
# alone), must give the same package, byte for byte.
# Usage: package-test.sh SOURCE_DIR CMAKE CPACK XCTL VERSION DEB_VERSION
set -euo pipefail
source_dir=$1
cmake=$2
cpack=$3
xctl=$4
version=$5
deb_version=$6

# shellcheck source=../../scripts/lib/virtual-display.sh
source "$(dirname "$0")/../../scripts/lib/virtual-display.sh"

work=$(mktemp -d)
app=""
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  if [[ -n "$app" ]]; then kill "$app" 2>/dev/null || true; fi
  stop_virtual_display
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "package-test: $*"; }

# package SOURCE_COPY BUILD_FOLDER: copies the source (without its build
# trees and git), builds the program alone from it in BUILD_FOLDER and its
# package; prints the package's path.
package() {
  local copy=$1 build=$2
  mkdir -p "$copy"
  (cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name .git ! -name 'build*' -print0 |
    xargs -0 cp -a -t "$copy")
  # Under umask 077, the copy is as a clone made under it: the owner's alone.
  [[ $(umask) != 0077 ]] || chmod -R go-rwx "$copy"
  "$cmake" -S "$copy" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$copy.configure.log" 2>&1 || { cat "$copy.configure.log" >&2; fail "configuring $copy failed"; }
  "$cmake" --build "$build" -j 3 >"$copy.build.log" 2>&1 ||
    { cat "$copy.build.log" >&2; fail "building $copy failed"; }
  (cd "$build" && "$cpack" -G DEB >"$copy.cpack.log" 2>&1) ||
    { cat "$copy.cpack.log" >&2; fail "cpack failed in $copy"; }
  local debs=("$build"/quadrel_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one quadrel_*.deb, found: ${debs[*]}"
  echo "${debs[0]}"
}

step "building the package from a program-only build, under umask 022"
first="$work/a/quadrel"
deb=$(umask 022 && package "$first" "$first/build-release")
[[ $(basename "$deb") == "quadrel_${deb_version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file name $(basename "$deb")"

step "the program-only build built the program alone and looked for no test library"
(cd "$first/build-release" && find . \( -path ./CMakeFiles -o -path ./_CPack_Packages \) -prune -o -type f -perm -u+x -print) >"$work/executables"
[[ $(cat "$work/executables") == "./quadrel" ]] || fail "executables besides the program: $(cat "$work/executables")"
if grep -i -E '^(GTest|GMock|benchmark|X11_Xtst_|Boost_FIBER|boost_fiber)' "$first/build-release/CMakeCache.txt" |
  grep -v -E '^X11_Xtst_(INCLUDE_PATH|LIB)' >&2; then
  fail "the program-only build looked for the libraries above"
fi

step "files in $(basename "$deb")"
dpkg-deb -c "$deb" | tee "$work/listing"
# Every file, not directory, with its mode and owner.
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/listing" | sort >"$work/files"
sort >"$work/expected" <<'LIST'
-rwxr-xr-x root/root ./usr/bin/quadrel
-rw-r--r-- root/root ./usr/share/applications/quadrel.desktop
-rw-r--r-- root/root ./usr/share/doc/quadrel/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/quadrel/changelog.gz
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/quadrel.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/quadrel.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/quadrel.svg
-rw-r--r-- root/root ./usr/share/lintian/overrides/quadrel
-rw-r--r-- root/root ./usr/share/man/man1/quadrel.1.gz
LIST
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the expected ones (- expected, + found)"
awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }' "$work/listing" >"$work/odd-folders"
[[ ! -s "$work/odd-folders" ]] || fail "folders that are not 0755 and root's: $(cat "$work/odd-folders")"

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quadrel ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$deb_version" ]] || fail "Version: $(field Version)"
[[ $(field Section) == graphics ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
depends=$(field Depends)
for library in libc6 libstdc++6 libglfw3 libboost-context; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 3 ]] || fail "no extended description: $description"

step "lintian"
# Its status only says whether it could check; the tags are judged below.
lintian -I --pedantic --fail-on none "$deb" >"$work/lintian" 2>"$work/lintian.err" ||
  { cat "$work/lintian.err" >&2; fail "lintian could not check the package"; }
cat "$work/lintian"
# The licence is the owners' choice: the package has no copyright file yet.
if grep -E '^[EW]: ' "$work/lintian" | grep -v -x 'E: quadrel: no-copyright-file' >&2; then
  fail "lintian reports the errors or warnings above"
fi
# Without a call whose buffer size the compiler knows, nothing is fortified:
# that one is information only.
if grep -E '^.: quadrel: hardening-' "$work/lintian" |
  grep -v -E '^I: quadrel: hardening-no-fortify-functions ' >&2; then
  fail "lintian finds the program's hardening lacking (above)"
fi

step "the release tree compiles every file with the hardening flags"
# lintian cannot tell a missing _FORTIFY_SOURCE from a program without a
# call to fortify; the compile commands can.
commands="$first/build-release/compile_commands.json"
compiles=$(grep -c '"command": ' "$commands")
[[ $compiles -gt 0 ]] || fail "no compile commands in $commands"
for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection -Werror=format-security; do
  with=$(grep '"command": ' "$commands" | grep -c -F -- " $flag " || true)
  [[ $with -eq $compiles ]] || fail "$flag is in $with of the $compiles compile commands of $commands"
done
# The last word on _FORTIFY_SOURCE (-U or -D) in each command is the one that holds.
with=$(grep '"command": ' "$commands" | grep -E -- ' -[UD]_FORTIFY_SOURCE' |
  sed 's/.* \(-[UD]_FORTIFY_SOURCE[=0-9]*\) .*/\1/' | grep -c -x -- -D_FORTIFY_SOURCE=2 || true)
[[ $with -eq $compiles ]] || fail "-D_FORTIFY_SOURCE=2 holds in $with of the $compiles compile commands of $commands"

step "the packaged binary's hardening"
root="$work/root"
dpkg-deb -x "$deb" "$root"
program="$root/usr/bin/quadrel"
readelf -hldW --dyn-syms "$program" >"$work/readelf"
grep -q -E '^ +Type: +DYN ' "$work/readelf" || fail "not a position-independent executable"
grep -q -E '\(FLAGS_1\) +Flags: .*PIE' "$work/readelf" || fail "no PIE flag"
grep -q -E '\(FLAGS\) +BIND_NOW' "$work/readelf" || fail "no immediate binding (-z now)"
grep -q -E '^ +GNU_RELRO ' "$work/readelf" || fail "no read-only relocations (-z relro)"
grep -q -E ' __stack_chk_fail' "$work/readelf" || fail "no stack protector"

step "a second build, elsewhere, out of the source tree, later and under umask 077, gives the same package"
sleep 1
again=$(umask 077 && package "$work/elsewhere/b/quadrel-copy" "$work/elsewhere/objects")
if ! cmp -s "$deb" "$again"; then
  echo "bytes that differ: $(cmp -l "$deb" "$again" | wc -l)" >&2
  fail "the two builds' packages differ"
fi
# Both copies are outside git: their time stamps are the changelog's date.
changelog_time=$(date -d "$(sed -n 's/^ -- .*  //p' "$source_dir/data/changelog.Debian.in" | head -n1)" +%s)
dpkg-deb --fsys-tarfile "$deb" | tar -t -v --full-time >"$work/times"
awk '{ print $4, $5 }' "$work/times" | sort -u >"$work/stamps"
[[ $(wc -l <"$work/stamps") -eq 1 && $(date -d "$(cat "$work/stamps") UTC" +%s) -eq $changelog_time ]] ||
  fail "the packaged files' times are not the changelog's date: $(cat "$work/stamps")"

step "make install's rules honour the prefix and DESTDIR"
DESTDIR="$work/destdir" "$cmake" --install "$first/build-release" --prefix /opt/quadrel >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
(cd "$work/destdir" && find . -type f | sort) >"$work/installed"
grep -v "^#" "$source_dir/tests/package/installed-files" | sed "s|^|./opt/quadrel/|" | sort >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "the installed files differ from the expected ones (- expected, + found)"

step "launcher"
launcher="$root/usr/share/applications/quadrel.desktop"
desktop-file-validate "$launcher" >"$work/validate" 2>&1 || true
[[ ! -s "$work/validate" ]] || { cat "$work/validate" >&2; fail "desktop-file-validate complains"; }
grep -q -x 'Exec=quadrel' "$launcher" || fail "the launcher does not start quadrel"
grep -q -x 'Icon=quadrel' "$launcher" || fail "the launcher's icon is not quadrel"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$launcher")
[[ -n $wm_class ]] || fail "the launcher names no StartupWMClass"
# The PNGs' sizes, from their header (width and height, big-endian, at 16).
for size in 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/quadrel.png"
  read -r -a header < <(od -An -tu1 -j16 -N8 "$png")
  width=$(((header[0] << 24) | (header[1] << 16) | (header[2] << 8) | header[3]))
  height=$(((header[4] << 24) | (header[5] << 16) | (header[6] << 8) | header[7]))
  [[ $width -eq $size && $height -eq $size ]] || fail "the ${size} px icon is ${width}x${height}"
done

step "manual page and changelogs"
[[ $(zcat "$root/usr/share/man/man1/quadrel.1.gz" | grep -m1 '^\.TH') == *"\"quadrel $version\""* ]] ||
  fail "the manual page is not the one of version $version"
[[ $(zcat "$root/usr/share/doc/quadrel/changelog.Debian.gz" | head -n1) == "quadrel ($deb_version) "* ]] ||
  fail "the changelog's latest entry is not $deb_version"
# The upstream history, NEWS, has its latest entry for this version; the
# Debian changelog's latest entry follows it.
zcat "$root/usr/share/doc/quadrel/changelog.gz" | cmp -s - "$source_dir/NEWS" ||
  fail "the package's changelog.gz is not NEWS"
news_version=$(sed -n 's/^Version \([^ ]*\) .*/\1/p' "$source_dir/NEWS" | head -n1)
[[ $news_version == "$version" ]] || fail "the latest entry of NEWS is version '$news_version', not $version"
zcat "$root/usr/share/doc/quadrel/changelog.Debian.gz" | sed -n '3,/^ -- /p' | grep -q -F "upstream version $version" ||
  fail "the Debian changelog's latest entry does not name upstream version $version"

step "the packaged program's window"
start_virtual_display 1024x768 "FAIL: package test" || exit 1

# A software renderer would take every core for the unpaced frame loop.
LP_NUM_THREADS=2 "$program" >"$work/stdout" 2>"$work/stderr" &
app=$!
read -r window _ < <("$xctl" wait-window 30) || { cat "$work/stderr" >&2; fail "the window did not appear"; }
# WM_CLASS is the instance and the class; docks match the launcher's
# StartupWMClass against the class.
window_class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = ".*", "\(.*\)"$/\1/p')
[[ $window_class == "$wm_class" ]] ||
  fail "the window's class is '$window_class' ($(xprop -id "$window" WM_CLASS)), the launcher's StartupWMClass '$wm_class'"
"$xctl" close
for _ in $(seq 200); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$app" 2>/dev/null && fail "the program did not end within 10 s of the close request"
status=0
wait "$app" || status=$?
app=""
[[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "the program ended with status $status"; }
[[ ! -s "$work/stderr" ]] || { cat "$work/stderr" >&2; fail "the program wrote on standard error"; }
step "all checks passed"
