#!/bin/sh
# Builds the de_DE.UTF-8 locale into DIR for cli.locale-german, once per
# build tree, where the machine does not have it already.
#
# usage: locale_setup.sh DIR

set -u

dir=$1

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
localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >"$dir/localedef.log" 2>&1
has_german && exit 0
cat "$dir/localedef.log" >&2
echo "SKIP: localedef could not build de_DE.UTF-8 (Debian: locales)" >&2
exit 77
