#!/usr/bin/env bash
# What `cmake --install` and `cpack -G DEB` deliver, one check per call:
#   files    bin/veldran, the manual page (gzipped), the copyright file and
#            changelog, the systemd units and the files for /etc (as examples
#            under a scratch prefix, in /etc itself under the prefix /usr),
#            and the installed program runs, --help and --version too;
#   manpage  the installed manual page renders with every warning on and
#            none given, and holds every section, exit code, file and example;
#   deb      the Debian package holds those files under /usr and /etc, the
#            two in /etc as conffiles;
#   lintian  lintian finds no error in the Debian package;
#   units    the systemd units pass systemd-analyze, and the service's command
#            runs a logged trimming run in the GT home named by GTPATH.
# A check whose tools are missing (man and groff; dpkg-deb; lintian;
# systemd-analyze) ends with 77, which CTest counts as skipped.
# Usage: install_check.sh files|manpage|deb|lintian|units BUILD_DIR CMAKE CPACK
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
manpage="$prefix/share/man/man1/veldran.1.gz"
docs="$prefix/share/doc/veldran"
units="$prefix/lib/systemd/system"

# The Debian package, made by cpack in the scratch directory.
make_deb() {
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        fail "cpack: $(cat "$work/cpack.log")"
    local debs=("$work"/package/*.deb)
    [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no package"
    deb=${debs[0]}
}

# The service's command as systemd runs it ($$ stands for a dollar), from
# another directory, with the installed program first on the path and the
# environment given.
run_service_command() {
    local command
    command=$(sed -n 's/^ExecStart=//p' "$units/veldran.service" | sed 's/\$\$/$/g')
    [ -n "$command" ] || fail "the service has no ExecStart"
    mkdir -p "$work/elsewhere"
    (cd "$work/elsewhere" && env -i PATH="$prefix/bin:/usr/bin:/bin" "$@" \
        bash -c 'eval "$0"' "$command" </dev/null)
}

case $check in
files)
    [ -f "$program" ] && [ -x "$program" ] || fail "no program at bin/veldran"
    [ -f "$manpage" ] || fail "no manual page at share/man/man1/veldran.1.gz"
    gzip -t "$manpage" || fail "the manual page is no gzip file"
    grep -qF "The VELDRAN developers" "$docs/copyright" || fail "no copyright file in share/doc/veldran"
    grep -qF "Permission is hereby granted" "$docs/copyright" || fail "the copyright file lacks the licence"
    zcat "$docs/changelog.Debian.gz" | grep -q '^veldran (' || fail "no changelog in share/doc/veldran"
    for file in lib/systemd/system/veldran.service lib/systemd/system/veldran.timer \
        share/doc/veldran/examples/etc/default/veldran share/doc/veldran/examples/etc/logrotate.d/veldran; do
        [ -f "$prefix/$file" ] || fail "no $file under the prefix"
    done
    [ ! -e "$prefix/etc" ] || fail "etc/ made under the prefix, where nothing reads it"
    # Under the prefix /usr the settings go to /etc, as the package has them.
    DESTDIR="$work/root" "$cmake" --install "$build" --prefix /usr >/dev/null
    for file in etc/default/veldran etc/logrotate.d/veldran usr/lib/systemd/system/veldran.timer; do
        [ -f "$work/root/$file" ] || fail "no /$file when installed under /usr"
    done
    [ ! -e "$work/root/usr/etc" ] && [ ! -e "$work/root/usr/share/doc/veldran/examples" ] ||
        fail "the settings are put elsewhere too when installed under /usr"
    help=$(GTPATH="$work" "$program" /? </dev/null) || fail "the installed program's help ends with $?"
    grep -qF "Help Requested" <<<"$help" || fail "the installed program shows no help"
    # The Linux forms, without GTPATH: the usage text and the project's version.
    usage=$(env -u GTPATH "$program" --help </dev/null) || fail "--help ends with $?"
    grep -q "^Usage: veldran " <<<"$usage" || fail "--help prints no usage"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ "$(env -u GTPATH "$program" --version </dev/null)" = "veldran $version" ] ||
        fail "--version does not print veldran $version"
    echo "ok - the program, its documents, units and settings are installed under the prefix"
    ;;
manpage)
    if ! command -v man >/dev/null && ! command -v groff >/dev/null; then
        echo "skipped: neither man nor groff is installed"
        exit 77
    fi
    if command -v groff >/dev/null; then
        warnings=$(zcat "$manpage" | groff -t -man -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns: $warnings"
    fi
    if command -v man >/dev/null; then
        text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manpage" 2>"$work/warnings")
        [ ! -s "$work/warnings" ] || fail "man warns: $(cat "$work/warnings")"
    else
        text=$(zcat "$manpage" | groff -t -man -Tutf8 -P-cbou)
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES BUGS \
        "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "no section $section"
    done
    status=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text")
    for code in 0 1 2 3 4 5 6 7 8 9; do
        grep -qE "^ +$code +[A-Z]" <<<"$status" || fail "exit code $code is not explained"
    done
    files=$(sed -n '/^FILES$/,/^[A-Z]/p' <<<"$text")
    for file in GTMDIR.BBS VELDRAN.CNF VELDRAN.LOG VELDRAN.CTL VELDRAN.LCK /etc/default/veldran \
        veldran.timer; do
        grep -qF "$file" <<<"$files" || fail "$file is not among the files"
    done
    environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' <<<"$text")
    for variable in GTPATH VELDRAN_DRIVE_ ESCDELAY TERM; do
        grep -qF "$variable" <<<"$environment" || fail "$variable is not in the environment"
    done
    examples=$(sed -n '/^EXAMPLES$/,/^[A-Z]/p' <<<"$text")
    grep -qE '^ +15 3 \* \* \* +cd /[^ ]+ && /[^ ]*/veldran /L$' <<<"$examples" ||
        fail "no cron line that goes to the GT home"
    grep -qE '^ +GTPATH=/' <<<"$examples" && grep -qE '^ +VELDRAN_DRIVE_[A-Z]=/' <<<"$examples" ||
        fail "the cron example sets no GTPATH or drive"
    grep -qF 'systemctl enable --now veldran.timer' <<<"$examples" || fail "no timer among the examples"
    echo "ok - the manual page renders without a warning and is complete"
    ;;
deb)
    if ! command -v dpkg-deb >/dev/null; then
        echo "skipped: dpkg-deb is not installed"
        exit 77
    fi
    make_deb
    contents=$(dpkg-deb -c "$deb")
    grep -qE '^-rwxr-xr-x .* \./usr/bin/veldran$' <<<"$contents" || fail "no /usr/bin/veldran in the package"
    for file in usr/share/man/man1/veldran.1.gz usr/share/doc/veldran/copyright \
        usr/share/doc/veldran/changelog.Debian.gz usr/lib/systemd/system/veldran.service \
        usr/lib/systemd/system/veldran.timer etc/default/veldran etc/logrotate.d/veldran; do
        grep -qF " ./$file" <<<"$contents" || fail "no /$file in the package"
    done
    ! grep -qF ' ./usr/local/' <<<"$contents" || fail "the package has files under /usr/local"
    [ "$(dpkg-deb -f "$deb" Package)" = veldran ] || fail "the package is not named veldran"
    for field in Version Maintainer Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
    done
    # One setting names the maintainer: the package and its changelog agree.
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/veldran/changelog.Debian.gz | zcat |
        grep -qF -- " -- $maintainer  " || fail "the changelog's maintainer is not $maintainer"
    conffiles=$(dpkg-deb --info "$deb" conffiles)
    [ "$conffiles" = $'/etc/default/veldran\n/etc/logrotate.d/veldran' ] ||
        fail "the conffiles are not the two files in /etc: $conffiles"
    echo "ok - the Debian package holds the program, its documents, units and settings"
    ;;
lintian)
    if ! command -v lintian >/dev/null || ! command -v dpkg-deb >/dev/null; then
        echo "skipped: lintian is not installed"
        exit 77
    fi
    make_deb
    # Exit code 2 or more: lintian itself failed; its tags are judged by their
    # letter, and the warnings and notes are shown.
    set +e
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
    rc=$?
    set -e
    [ $rc -lt 2 ] || fail "lintian failed: $(cat "$work/lintian.txt")"
    ! grep -q '^E: ' "$work/lintian.txt" || fail "lintian finds errors: $(grep '^E: ' "$work/lintian.txt")"
    cat "$work/lintian.txt"
    echo "ok - lintian finds no error in the Debian package"
    ;;
units)
    if ! command -v systemd-analyze >/dev/null; then
        echo "skipped: systemd-analyze is not installed"
        exit 77
    fi
    # Every complaint counts, also those systemd only warns of.
    complaints=$(systemd-analyze verify --man=no "$units/veldran.service" "$units/veldran.timer" 2>&1) ||
        fail "systemd-analyze: $complaints"
    [ -z "$complaints" ] || fail "systemd-analyze: $complaints"
    grep -qx 'EnvironmentFile=/etc/default/veldran' "$units/veldran.service" ||
        fail "the service does not read /etc/default/veldran"
    grep -qx 'WantedBy=timers.target' "$units/veldran.timer" || fail "the timer is not for timers.target"
    # The area in GTMDIR.BBS is relative: it is found only from the GT home.
    gt="$work/gt home"
    mkdir -p "$gt/AREA/GTMSGS" "$gt/TANDRIX"
    cp "$(dirname "$0")/../sample/TANDRIX/VELDRAN.CNF" "$gt/TANDRIX/"
    printf '1 AREA\\ An Area\r\n' >"$gt/GTMDIR.BBS"
    printf '\030SOM1\r\nHello\r\n--- Tag\r\n' >"$gt/AREA/GTMSGS/00001.MES"
    rc=0
    out=$(run_service_command GTPATH="$gt" 2>&1) || rc=$?
    [ $rc = 0 ] || fail "the service's command ends with $rc: $out"
    [ "$(od -An -c "$gt/AREA/GTMSGS/00001.MES" | tr -s ' ')" = "$(printf '\030SOM1\r\nHello\r\n' | od -An -c | tr -s ' ')" ] ||
        fail "the service's run did not trim the area of the GT home"
    [ -s "$gt/TANDRIX/VELDRAN.LOG" ] || fail "the service's run is not logged"
    rc=0
    out=$(run_service_command 2>&1) || rc=$?
    [ $rc != 0 ] && grep -qF "GTPATH" <<<"$out" && grep -qF "/etc/default/veldran" <<<"$out" ||
        fail "without GTPATH the service's command does not say where to set it: $out"
    echo "ok - the units pass systemd-analyze and the service runs a logged trimming run in the GT home"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
