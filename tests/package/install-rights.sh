#!/usr/bin/env bash
# scripts/check-install-rights as an unprivileged user (nobody) meets it,
# one case a run: each case_NAME below lays out a prefix and a build tree
# in a scratch folder and says what the check must answer, status 0 and
# nothing, or status 1 and the one line that names the folder or file in
# the way. tests/package/CMakeLists.txt makes one test of each case
# (package.InstallRights.NAME). Needs root to become nobody; skips (77)
# otherwise.
# Usage: install-rights.sh SOURCE_DIR CASE
set -euo pipefail
source_dir=$1 name=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || { echo "SKIP: becoming nobody needs root"; exit 77; }
nobody=65534

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The user's home, with the tree; the check runs in a folder of theirs, so
# that a path taken relative to it would be writable.
home="$work/home"
tree="$home/src/build-release"
mkdir -p "$tree" "$home/cwd"
built="$tree/quadrel"
echo program >"$built"
printf '%s\n' '# folders' bin share/applications share/man/man1 >"$tree/install_destinations.txt"
printf '# files\nbin/quadrel\t%s\n' "$built" >"$tree/install_files.txt"
what=install
prefix="$home/.local"

# Everything in the home the user's; a case calls it once it has made its
# folders, then takes from the user what is not to be theirs.
theirs() { chown -R "$nobody:$nobody" "$home"; }

# Each case sets up the prefix (and the tree) and sets want (the line, empty
# for none) and, where it differs from install, what.
case_Allowed() {
  mkdir -p "$prefix/share/man"
  theirs
  want=""
}
# PREFIX=$HOME/.local with a share/man of root's under it.
case_FolderUnderThePrefixIsNotTheirs() {
  mkdir -p "$prefix/share/man"
  theirs
  chown root:root "$prefix/share/man"
  chmod 755 "$prefix/share/man"
  want="install: no rights to write to $prefix/share/man: run 'sudo make install PREFIX=$prefix', or 'make install PREFIX=\$HOME/.local' to install for yourself alone"
}
# Writable, but without the search right: nothing in it can be reached.
case_PrefixWithoutTheSearchRight() {
  mkdir -p "$prefix"
  theirs
  chmod 666 "$prefix"
  want="install: no rights to write to $prefix: run 'sudo make install PREFIX=$prefix', or 'make install PREFIX=\$HOME/.local' to install for yourself alone"
}
# Not even its top folder exists: the nearest folder that does is /.
case_PrefixDoesNotExist() {
  prefix="/quadrel-no-such-folder-$$/usr"
  [[ ! -e ${prefix%/usr} ]] || fail "$prefix exists"
  theirs
  want="install: no rights to write to /: run 'sudo make install PREFIX=$prefix', or 'make install PREFIX=\$HOME/.local' to install for yourself alone"
}
# A file of an earlier install (with sudo) is root's: the install would
# have to change its mode.
case_AnEarlierInstallsFileIsRoots() {
  mkdir -p "$prefix/bin"
  echo old >"$prefix/bin/quadrel"
  echo "$prefix/bin/quadrel" >"$tree/install_manifest.txt"
  theirs
  chown root:root "$prefix/bin/quadrel"
  want="install: $prefix/bin/quadrel is there from an earlier install and is root's: run 'sudo make install PREFIX=$prefix', or 'make install PREFIX=\$HOME/.local' to install for yourself alone"
}
case_TheTreeIsBuiltOnlyInPart() {
  mkdir -p "$prefix"
  printf 'share/man/man1/quadrel.1.gz\t%s\n' "$tree/data/quadrel.1.gz" >>"$tree/install_files.txt"
  theirs
  want="install: $tree/ is built only in part ($tree/data/quadrel.1.gz is missing): run plain 'make' first, as yourself (not with sudo)"
}
case_UninstallFromAFolderOfRoots() {
  what=uninstall
  mkdir -p "$prefix/bin"
  echo old >"$prefix/bin/quadrel"
  echo "$prefix/bin/quadrel" >"$tree/install_manifest.txt"
  theirs
  chown root:root "$prefix/bin"
  want="uninstall: no rights to remove the files in $prefix/bin: run 'sudo make uninstall PREFIX=$prefix', or 'make uninstall PREFIX=\$HOME/.local' for an install there"
}

declare -F "case_$name" >/dev/null || fail "no case $name"
"case_$name"
# The check as nobody can run it: the tree may be in a folder that only
# its owner may enter (a clone under /root or in a private folder), and so
# may the sanitizer run's preload, which nobody's run goes without.
install -m 755 "$source_dir/scripts/check-install-rights" "$work/check-install-rights"

status=0
(cd "$home/cwd" && env -u LD_PRELOAD setpriv --reuid="$nobody" --regid="$nobody" --clear-groups env HOME="$home" \
  "$work/check-install-rights" "$what" "" "$prefix" "$tree") >"$work/out" 2>&1 || status=$?
if [[ -z $want ]]; then
  [[ $status -eq 0 && ! -s "$work/out" ]] || fail "status $status, wanted 0 and no line; it said: $(cat "$work/out")"
else
  [[ $status -eq 1 ]] || fail "status $status, wanted 1; it said: $(cat "$work/out")"
  [[ $(cat "$work/out") == "$want" ]] || fail "it said
  $(cat "$work/out")
wanted
  $want"
fi
echo "install-rights: $name: status $status${want:+, $want}"
