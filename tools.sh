# shellcheck shell=sh
# The shell's reader of tools.txt, beside it, for CI and the bench, which
# source this file from the top of the checkout. (The tests read the table
# the build hands them.) Read by the shell alone, so that it works where
# awk or sed is the tool that is missing. A row is its first four fields:
# the tool, its Debian package, who needs it, and what for (the rest of the
# line); comments and blank lines are not rows.

# The list, where the script that sources this file has not set it.
tools_list=${tools_list:-tools.txt}

# tool_rows: each row, as "TOOL PACKAGE NEEDED_BY PURPOSE", a line each.
tool_rows() {
    while read -r row_tool row_package row_needed_by row_purpose; do
        case $row_tool in
        '#'* | '') ;;
        *) printf '%s %s %s %s\n' "$row_tool" "$row_package" "$row_needed_by" "$row_purpose" ;;
        esac
    done <"$tools_list"
}

# listed_package TOOL: TOOL's package, as tools.txt lists it; fails where it
# has no row for TOOL. (The tests' own package_of, in init.sh, reads the table
# the build hands them.)
listed_package() {
    rows=$(tool_rows)
    while read -r row_tool row_package _; do
        [ "$row_tool" != "$1" ] || { printf '%s\n' "$row_package"; return 0; }
    done <<ROWS
$rows
ROWS
    return 1
}
