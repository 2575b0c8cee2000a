#!/usr/bin/env bash
# make install and make uninstall as a from-source user meets them, on a copy
# of the source owned by an ordinary user (when run as root), all under
# umask 077 as on a hardened machine: install before anything is built
# refuses and builds nothing; the user builds as the README's From source
# has it, with make run and no display (the tour on a virtual display);
# install from a tree built only in part refuses, names the missing file
# and changes nothing; an install stopped part way (by a file size limit)
# leaves a manifest by which uninstall removes everything it put there, also
# over an earlier install; root installs into a scratch
# DESTDIR that holds the folders a Debian system has under /usr/local,
# without touching the build tree or leaving a file of root's in it, with
# folders 0755, files 0644 and the program 0755, and the folders that were
# there as they were; the user can rebuild; root installs again; uninstall
# with another PREFIX refuses and removes nothing; uninstall removes every
# file and the folders the installs created, except one that a desktop's
# cache file went into meanwhile, and nothing else. With the developers'
# tree built as well, install takes the program-only one. The owner, who
# may not write where an install or uninstall goes, gets one line that names
# sudo and PREFIX=$HOME/.local, and nothing is installed or removed; make
# install-strip installs the program without its symbols and debugging data.
# Usage: install-cycle.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
umask 077

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "install-cycle: $*"; }
# Not the make that runs this test, if one does.
unset MAKEFLAGS MFLAGS MAKELEVEL

tree="$work/src"
mkdir -p "$tree"
(cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name .git ! -name 'build*' -print0 |
  xargs -0 cp -a -t "$tree")
# As a clone made under umask 077: the owner's alone.
chmod -R go-rwx "$tree"
dest="$work/dest"
prefix=/usr/local
build="$tree/build-release"

# The tree's owner: nobody, when this runs as root.
as_owner() { "$@"; }
if [[ $(id -u) -eq 0 ]]; then
  chmod 755 "$work"
  chown -R 65534:65534 "$tree"
  # Without the sanitizer run's preload, which lies in the test's build
  # tree, where nobody may not reach (a clone in a private folder).
  as_owner() { env -u LD_PRELOAD setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$@"; }
fi
owner=$(stat -c %u "$tree")
install() { make -C "$tree" --no-print-directory install DESTDIR="$dest" PREFIX="$prefix" "$@"; }
uninstall() { make -C "$tree" --no-print-directory uninstall DESTDIR="$dest" PREFIX="$prefix" "$@"; }
# Every file of the build tree with its size, time and owner (the tree's own
# time changes with the manifest).
snapshot() { (cd "$build" && find . -mindepth 1 -printf '%p %s %T@ %U\n' | sort); }
# Everything under DESTDIR, with its mode.
tree_of_dest() { (cd "$dest" && find . -mindepth 1 -printf '%M %p\n' | sort -k2); }

step "install before anything is built"
if install >"$work/log" 2>&1; then
  cat "$work/log" >&2
  fail "make install succeeded with nothing built"
fi
grep -q "run plain 'make' (the program alone; or 'make build', the developers' tree) first" "$work/log" || { cat "$work/log" >&2; fail "make install did not say to build first"; }
[[ ! -e $build && ! -e $dest ]] || fail "make install with nothing built left $build or $dest behind"

# What a Debian system has under /usr/local before anything is installed;
# one folder with a mode of its own, which the install must leave as it is.
mkdir -p "$dest$prefix/bin" "$dest$prefix/share/man"
chmod 755 "$dest" "$dest/usr" "$dest$prefix" "$dest$prefix/bin" "$dest$prefix/share"
chmod 2775 "$dest$prefix/share/man"
tree_of_dest >"$work/dest-before"

# The paths of the files under DESTDIR, as the manifest has them.
files_in_dest() { (cd "$dest" && find . ! -type d | sed 's|^\.||' | sort); }
# The manifest must name every file that is there, for uninstall.
manifest_covers_dest() {
  files_in_dest | comm -23 - <(sort "$build/install_manifest.txt") >"$work/unlisted"
  [[ ! -s "$work/unlisted" ]] || fail "$1: the manifest leaves out $(cat "$work/unlisted")"
}
# make install under a file size limit that the program is past: cmake's
# copy of it fails (EFBIG) after the folders and any earlier files.
install_stopped() {
  if (trap '' XFSZ && ulimit -f 64 && install) >"$work/log" 2>&1; then
    cat "$work/log" >&2
    fail "make install under a file size limit of 64 KiB succeeded"
  fi
  grep -q -F 'install: stopped part way; make uninstall' "$work/log" || { cat "$work/log" >&2; fail "the stopped install did not say so"; }
}

step "the owner builds: make run, with no display"
# The build of the tour, then the tour on a virtual display of its own.
as_owner env -u DISPLAY -u WAYLAND_DISPLAY LP_NUM_THREADS=1 make -C "$tree" --no-print-directory JOBS=3 run \
  >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make run failed"; }
grep -q -x 'run: the program exited with status 0' "$work/log" || { cat "$work/log" >&2; fail "make run's tour did not end with status 0"; }
snapshot >"$work/before"

step "install right after make run, and uninstall"
grep -v "^#" "$source_dir/tests/package/installed-files" | sed "s|^|$prefix/|" | sort >"$work/expected-files"
install >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make install after make run failed"; }
files_in_dest | diff -u "$work/expected-files" - || fail "make install after make run installed other files (- expected, + found)"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall after make run's install failed"; }
tree_of_dest | diff -u "$work/dest-before" - || fail "make uninstall after make run's install left (- before, + after)"
snapshot | grep -v -E '^./install_(manifest|folders).txt ' | diff -u <(grep -v -E '^./install_(manifest|folders).txt ' "$work/before") - ||
  fail "make install and uninstall after make run changed the build tree (- before, + after)"

# make TARGET as the owner must refuse before it changes anything, with one
# line that names both ways (the sudo one with the DESTDIR given).
refused() {
  local target=$1 destdir=$2
  snapshot >"$work/build-before"
  (cd "$destdir" && find . -printf '%M %p\n' | sort) >"$work/destdir-before"
  if as_owner make -C "$tree" --no-print-directory "$target" DESTDIR="$destdir" PREFIX="$prefix" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    fail "make $target succeeded as a user who may not write to $destdir$prefix"
  fi
  [[ $(wc -l <"$work/log") -eq 1 ]] || { cat "$work/log" >&2; fail "make $target refused in other than one line"; }
  grep -q -F "run 'sudo make $target DESTDIR=$destdir', or 'make $target PREFIX=\$HOME/.local'" "$work/log" ||
    { cat "$work/log" >&2; fail "make $target did not name sudo and PREFIX=\$HOME/.local"; }
  (cd "$destdir" && find . -printf '%M %p\n' | sort) | diff -u "$work/destdir-before" - ||
    fail "the refused make $target changed $destdir (- before, + after)"
  snapshot | diff -u "$work/build-before" - || fail "the refused make $target changed the build tree (- before, + after)"
}

step "install and install-strip without the rights to write there"
# The prefix missing, its nearest folder not the owner's to write; then the
# prefix the owner's, but one of the install's folders not.
locked="$work/locked"
mkdir "$locked"
chmod 555 "$locked"
refused install "$locked"
open="$work/open"
mkdir -p "$open$prefix/share/man"
chmod -R 755 "$open"
[[ $(id -u) -ne 0 ]] || chown -R 65534:65534 "$open"
chmod 555 "$open$prefix/share/man"
refused install "$open"
refused install-strip "$open"

step "install from a tree built only in part"
rm "$build/data/quadrel.1.gz"
snapshot >"$work/build-before"
if install >"$work/log" 2>&1; then
  cat "$work/log" >&2
  fail "make install succeeded without the manual page built"
fi
[[ $(wc -l <"$work/log") -eq 1 ]] || { cat "$work/log" >&2; fail "make install refused in other than one line"; }
grep -q -F "install: build-release/ is built only in part (build-release/data/quadrel.1.gz is missing): run plain 'make' first" "$work/log" ||
  { cat "$work/log" >&2; fail "make install did not name the missing file and what to build"; }
tree_of_dest | diff -u "$work/dest-before" - || fail "the refused make install changed DESTDIR (- before, + after)"
snapshot | diff -u "$work/build-before" - || fail "the refused make install changed the build tree (- before, + after)"
as_owner make -C "$tree" --no-print-directory JOBS=3 >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make failed"; }
[[ -f "$build/data/quadrel.1.gz" ]] || fail "plain make did not build the manual page again"
# (Without the manifest of the install after make run, as the one below.)
snapshot | grep -v -E '^./install_(manifest|folders).txt ' >"$work/before"

step "an install that stops part way, then uninstall"
# As the first install from this tree: no manifest of the one after make run.
rm "$build/install_manifest.txt"
install_stopped
[[ -f "$build/install_manifest.txt" ]] || fail "the stopped install left no manifest"
manifest_covers_dest "the stopped install"
[[ -n $(files_in_dest) ]] || fail "the stopped install put no file in place: nothing was tried"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall after the stopped install failed"; }
tree_of_dest | diff -u "$work/dest-before" - || fail "make uninstall after the stopped install left (- before, + after)"
strangers=$(find "$tree" ! -uid "$owner")
[[ -z $strangers ]] || fail "files in the tree that are not its owner's after the stopped install: $strangers"

step "install"
install >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make install failed"; }
(cd "$dest" && find . ! -type d | sort) >"$work/installed"
grep -v "^#" "$source_dir/tests/package/installed-files" | sed "s|^|.$prefix/|" | sort >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "the installed files differ from the expected ones (- expected, + found)"
cmp -s "$build/quadrel" "$dest$prefix/bin/quadrel" || fail "the installed program is not the one built"
# The manifest, the one new file, is the owner's; nothing else changed.
snapshot | grep -v -E '^./install_(manifest|folders).txt ' >"$work/after"
diff -u "$work/before" "$work/after" || fail "make install changed the build tree (- before, + after)"
[[ $(stat -c %u "$build/install_manifest.txt") -eq $owner ]] || fail "the install manifest is not the tree owner's"
[[ $(stat -c %u "$build/install_folders.txt") -eq $owner ]] || fail "the list of the installed folders is not the tree owner's"
# The modes, whatever the umask; the folders that were there, as they were.
tree_of_dest | awk -v program="./${prefix#/}/bin/quadrel" '
  { want = $2 == program ? "-rwxr-xr-x" : substr($1, 1, 1) == "d" ? "drwxr-xr-x" : "-rw-r--r--" }
  $1 != want && $2 != "./usr/local/share/man" { print }' >"$work/modes"
[[ ! -s "$work/modes" ]] || fail "installed with the wrong modes: $(cat "$work/modes")"
tree_of_dest | grep -x -F -f "$work/dest-before" >"$work/kept" || true
diff -u "$work/dest-before" "$work/kept" || fail "the install changed the folders that were there (- before, + after)"
strangers=$(find "$tree" ! -uid "$owner")
[[ -z $strangers ]] || fail "files in the tree that are not its owner's: $strangers"

step "the owner rebuilds after a change"
touch "$tree/main.cpp"
as_owner make -C "$tree" --no-print-directory JOBS=3 >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the owner's rebuild failed"; }
[[ "$build/quadrel" -nt "$build/install_manifest.txt" ]] || fail "the rebuild did not relink the program"
# Over the first install, which stays whole but for the program.
install_stopped
manifest_covers_dest "the install stopped over an earlier one"
[[ $(files_in_dest | wc -l) -eq $(wc -l <"$work/installed") ]] || fail "the stopped install over an earlier one lost files"
install >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the second make install failed"; }
cmp -s "$build/quadrel" "$dest$prefix/bin/quadrel" || fail "the second install did not install the rebuilt program"

step "uninstall with another PREFIX"
# /usr/loc is a leading part of the prefix's name, /local a trailing one.
for other in /opt/elsewhere /local /usr/loc; do
  if make -C "$tree" --no-print-directory uninstall DESTDIR="$dest" PREFIX="$other" >"$work/log" 2>&1; then
    fail "make uninstall PREFIX=$other succeeded after an install to $prefix"
  fi
  (cd "$dest" && find . ! -type d | sort) >"$work/still"
  diff -u "$work/installed" "$work/still" || fail "make uninstall PREFIX=$other removed files (- installed, + left)"
done

step "uninstall without the rights to remove the files"
chmod 555 "$dest$prefix/bin"
refused uninstall "$dest"
chmod 755 "$dest$prefix/bin"

step "uninstall"
# A desktop's trigger (the icon cache's) writes into a folder of the install.
cache=".$prefix/share/icons/hicolor/icon-theme.cache"
echo cache >"$dest/$cache"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall failed"; }
# What was there before, and the cache file with the folders above it.
{
  cat "$work/dest-before"
  echo "drwxr-xr-x .$prefix/share/icons"
  echo "drwxr-xr-x .$prefix/share/icons/hicolor"
  echo "-rw------- $cache"
} | sort -k2 >"$work/expected"
tree_of_dest >"$work/left"
diff -u "$work/expected" "$work/left" || fail "make uninstall left other than what was there and the cache (- expected, + left)"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "a second make uninstall failed"; }
tree_of_dest >"$work/left"
diff -u "$work/expected" "$work/left" || fail "a second make uninstall changed DESTDIR (- expected, + left)"

step "install with the developers' tree built too"
as_owner make -C "$tree" --no-print-directory JOBS=3 build CMAKE_FLAGS="-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Debug" \
  >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make build failed"; }
developers="$tree/build"
! cmp -s "$build/quadrel" "$developers/quadrel" || fail "the two trees built the same program"
install >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make install with both trees built failed"; }
cmp -s "$build/quadrel" "$dest$prefix/bin/quadrel" || fail "make install did not take the program-only tree's program"
[[ -f "$build/install_manifest.txt" && ! -e "$developers/install_manifest.txt" ]] ||
  fail "make install did not install the program-only tree"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall with both trees built failed"; }
tree_of_dest >"$work/left"
diff -u "$work/expected" "$work/left" || fail "make uninstall with both trees built left (- expected, + left)"

step "install-strip"
readelf -S "$build/quadrel" | grep -q -F .debug_info || fail "the built program has no debugging data to strip"
stripped="$work/stripped"
make -C "$tree" --no-print-directory install-strip DESTDIR="$stripped" PREFIX="$prefix" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "make install-strip failed"; }
(cd "$stripped" && find . ! -type d | sort) | diff -u "$work/installed" - ||
  fail "make install-strip installed other files than make install (- install, + install-strip)"
readelf -S "$stripped$prefix/bin/quadrel" >"$work/sections"
if grep -E -o '\.(debug_[a-z]+|symtab)' "$work/sections" >&2; then
  fail "make install-strip left the sections above in the program"
fi
make -C "$tree" --no-print-directory uninstall DESTDIR="$stripped" PREFIX="$prefix" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall after make install-strip failed"; }
leftover=$(find "$stripped" ! -type d)
[[ -z $leftover ]] || fail "make uninstall after make install-strip left $leftover"
step "all checks passed"
