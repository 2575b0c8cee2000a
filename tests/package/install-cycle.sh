#!/usr/bin/env bash
# make install and make uninstall as a from-source user meets them, on a copy
# of the source owned by an ordinary user (when run as root): install before
# anything is built refuses and builds nothing; the user builds; root
# installs into a scratch DESTDIR without touching the build tree or leaving
# a file of root's in it; the user can rebuild; root installs again and
# uninstalls, which leaves no file behind.
# Usage: install-cycle.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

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
dest="$work/dest"
prefix=/usr/local
build="$tree/build-release"

# The tree's owner: nobody, when this runs as root.
as_owner() { "$@"; }
if [[ $(id -u) -eq 0 ]]; then
  chmod 755 "$work"
  chown -R 65534:65534 "$tree"
  as_owner() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$@"; }
fi
owner=$(stat -c %u "$tree")
install() { make -C "$tree" --no-print-directory install DESTDIR="$dest" PREFIX="$prefix" "$@"; }
uninstall() { make -C "$tree" --no-print-directory uninstall DESTDIR="$dest" PREFIX="$prefix" "$@"; }
# Every file of the build tree with its size, time and owner (the tree's own
# time changes with the manifest).
snapshot() { (cd "$build" && find . -mindepth 1 -printf '%p %s %T@ %U\n' | sort); }

step "install before anything is built"
if install >"$work/log" 2>&1; then
  cat "$work/log" >&2
  fail "make install succeeded with nothing built"
fi
grep -q "run 'make build' (or plain 'make', the program alone) first" "$work/log" || { cat "$work/log" >&2; fail "make install did not say to build first"; }
[[ ! -e $build && ! -e $dest ]] || fail "make install with nothing built left $build or $dest behind"

step "the owner builds"
as_owner make -C "$tree" --no-print-directory JOBS=3 >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make failed"; }
snapshot >"$work/before"

step "install"
install >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make install failed"; }
(cd "$dest" && find . ! -type d | sort) >"$work/installed"
grep -v "^#" "$source_dir/tests/package/installed-files" | sed "s|^|.$prefix/|" | sort >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "the installed files differ from the expected ones (- expected, + found)"
cmp -s "$build/quadrel" "$dest$prefix/bin/quadrel" || fail "the installed program is not the one built"
# The manifest, the one new file, is the owner's; nothing else changed.
snapshot | grep -v '^./install_manifest.txt ' >"$work/after"
diff -u "$work/before" "$work/after" || fail "make install changed the build tree (- before, + after)"
[[ $(stat -c %u "$build/install_manifest.txt") -eq $owner ]] || fail "the install manifest is not the tree owner's"
strangers=$(find "$tree" ! -uid "$owner")
[[ -z $strangers ]] || fail "files in the tree that are not its owner's: $strangers"

step "the owner rebuilds after a change"
touch "$tree/main.cpp"
as_owner make -C "$tree" --no-print-directory JOBS=3 >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the owner's rebuild failed"; }
[[ "$build/quadrel" -nt "$build/install_manifest.txt" ]] || fail "the rebuild did not relink the program"
install >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the second make install failed"; }
cmp -s "$build/quadrel" "$dest$prefix/bin/quadrel" || fail "the second install did not install the rebuilt program"

step "uninstall"
if make -C "$tree" --no-print-directory uninstall DESTDIR="$dest" PREFIX=/opt/elsewhere >"$work/log" 2>&1; then
  fail "make uninstall with another PREFIX succeeded"
fi
[[ -f "$dest$prefix/bin/quadrel" ]] || fail "make uninstall with another PREFIX removed files"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "make uninstall failed"; }
left=$(find "$dest" ! -type d)
[[ -z $left ]] || fail "make uninstall left: $left"
uninstall >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "a second make uninstall failed"; }
step "all checks passed"
