#!/bin/sh
# Builds the de_DE.UTF-8 locale into DIR for cli.locale-german, once per
# build tree, where the machine does not have it already.
#
# usage: locale_setup.sh DIR

dir=$1
test_name=cli.locale-german.setup
# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"

has_german() {
    [ "$(LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" = "," ]
}

has_german && exit 0
LOCPATH=$dir
export LOCPATH
has_german && exit 0

# localedef (libc-bin) needs the locale's sources (Debian: locales). It exits
# non-zero even for warnings about them; what counts is whether the result works.
mkdir -p "$dir" || exit 1
localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >"$work/localedef.log" 2>&1
has_german && exit 0
cat "$work/localedef.log" >&2
skip "localedef could not build de_DE.UTF-8 (Debian: locales)"
