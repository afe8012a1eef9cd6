#!/usr/bin/env bash
# What `cmake --install` and `cpack -G DEB` deliver, one check per call:
#   files    bin/veldran and share/man/man1/veldran.1 under a scratch prefix,
#            and the installed program runs, --help and --version too;
#   manpage  the installed manual page renders with every warning on and
#            none given, and holds every section, exit code and file;
#   deb      the Debian package holds both files under /usr.
# A check whose tools are missing (man and groff; dpkg-deb) ends with 77,
# which CTest counts as skipped.
# Usage: install_check.sh files|manpage|deb BUILD_DIR CMAKE CPACK
set -euo pipefail
check=$1
build=$2
cmake=$3
cpack=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED - $*" >&2
    exit 1
}

# Any prefix will do, one with a blank in it too.
prefix="$work/some prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
program="$prefix/bin/veldran"
manpage="$prefix/share/man/man1/veldran.1"

case $check in
files)
    [ -f "$program" ] && [ -x "$program" ] || fail "no program at bin/veldran"
    [ -f "$manpage" ] || fail "no manual page at share/man/man1/veldran.1"
    help=$(GTPATH="$work" "$program" /? </dev/null) || fail "the installed program's help ends with $?"
    grep -qF "Help Requested" <<<"$help" || fail "the installed program shows no help"
    # The Linux forms, without GTPATH: the usage text and the project's version.
    usage=$(env -u GTPATH "$program" --help </dev/null) || fail "--help ends with $?"
    grep -q "^Usage: veldran " <<<"$usage" || fail "--help prints no usage"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ "$(env -u GTPATH "$program" --version </dev/null)" = "veldran $version" ] ||
        fail "--version does not print veldran $version"
    echo "ok - the program and its manual page are installed under the prefix"
    ;;
manpage)
    if ! command -v man >/dev/null && ! command -v groff >/dev/null; then
        echo "skipped: neither man nor groff is installed"
        exit 77
    fi
    if command -v groff >/dev/null; then
        warnings=$(groff -man -ww -z "$manpage" 2>&1)
        [ -z "$warnings" ] || fail "groff warns: $warnings"
    fi
    if command -v man >/dev/null; then
        text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manpage" 2>"$work/warnings")
        [ ! -s "$work/warnings" ] || fail "man warns: $(cat "$work/warnings")"
    else
        text=$(groff -man -Tutf8 -P-cbou "$manpage")
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
        grep -qx "$section" <<<"$text" || fail "no section $section"
    done
    status=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text")
    for code in 0 1 2 3 4 5 6 7 8 9; do
        grep -qE "^ +$code +[A-Z]" <<<"$status" || fail "exit code $code is not explained"
    done
    files=$(sed -n '/^FILES$/,/^[A-Z]/p' <<<"$text")
    for file in GTMDIR.BBS VELDRAN.CNF VELDRAN.LOG VELDRAN.CTL VELDRAN.LCK; do
        grep -qF "$file" <<<"$files" || fail "$file is not among the files"
    done
    grep -qE '^ +15 3 \* \* \* +/.*/veldran /L$' <<<"$text" || fail "no cron line among the examples"
    echo "ok - the manual page renders without a warning and is complete"
    ;;
deb)
    if ! command -v dpkg-deb >/dev/null; then
        echo "skipped: dpkg-deb is not installed"
        exit 77
    fi
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        fail "cpack: $(cat "$work/cpack.log")"
    debs=("$work"/package/*.deb)
    [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no package"
    contents=$(dpkg-deb -c "${debs[0]}")
    grep -qE '^-rwxr-xr-x .* \./usr/bin/veldran$' <<<"$contents" || fail "no /usr/bin/veldran in the package"
    grep -qE ' \./usr/share/man/man1/veldran\.1$' <<<"$contents" || fail "no manual page in the package"
    [ "$(dpkg-deb -f "${debs[0]}" Package)" = veldran ] || fail "the package is not named veldran"
    for field in Version Maintainer Description; do
        [ -n "$(dpkg-deb -f "${debs[0]}" "$field")" ] || fail "the package has no $field"
    done
    echo "ok - the Debian package holds the program and its manual page"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
