#!/bin/sh
# Holds the documents to the build: every command they show is run and its
# output compared, and the values they state are those the build and the
# tests use. Prose around the values is free.
#
# usage: docs_test.sh CASE ARGS
#   transcript DOCUMENT SOURCE_DIR COMPILER CXX
#       runs DOCUMENT's transcripts in a scratch copy of SOURCE_DIR, with the
#       build's compiler (COMPILER is its CMake id and version, "GNU 12.2.0")
#       and its flags, INCREMENT_DEMO_CXX_FLAGS and INCREMENT_DEMO_LINKER_FLAGS
#       in the environment; see transcript below
#   manual PAGE EXPECTED_OUTPUT VERSION DATE
#       the manual page's example output is the program's, its exit statuses
#       are those the cli tests hold, and it names the version and the date
#   figures HACKING_MD BENCH
#       each start-up table in HACKING.md is headed as the bench prints its own
#   compile-flags BUILDING_MD COMPILE_COMMANDS CXX HARDENING OPTIMISED STDLIB
#       main.cpp's compile command has the flags BUILDING.md's tables give it
#   compile-command COMPILE_COMMANDS
#       prints main.cpp's compile command (for CI's checks of a build)
#   preset HACKING_MD NAME BUILD_DIR
#       HACKING.md's row for preset NAME holds of BUILD_DIR: its compile flags
#       are on main.cpp's compile line and its test is registered
#   presets HACKING_MD
#       prints the presets HACKING.md's table has, for CI to match against
#       cmake --list-presets
#   tools
#       prints HACKING.md's table of tools, a tool and its package a line,
#       for CI's installs and the bench
#        docs_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
# shellcheck source=tests/expected_status.sh
. "$(dirname "$0")/expected_status.sh"

# A transcript is a fenced block marked console. "$ COMMAND" runs COMMAND
# (with "> " lines continuing it) in the scratch copy; the lines up to the
# next command are what it prints, stdout and stderr together:
#   ...       a line of its own: any lines, or none
#   [N]       the last line: the exit status is N (otherwise it must be 0)
# A block marked "diff NAME" is written to the file NAME first, for a
# transcript to apply. A transcript whose first command is a comment says
# what it needs, and where that is not so it is not run, and the test says so:
#   # with GCC N            this compiler (or "Clang N"), and no flags of the user's
#   # with the default flags  no flags of the user's
#   # with DIRECTORY        DIRECTORY made already (by a recipe the tests do not run)
# The transcripts run in order, in a scratch copy of the source, build
# directories left out (with INCREMENT_DEMO_TRANSCRIPT_IN_PLACE=1, as in CI,
# in the source directory itself). Each makes what it needs beyond what the
# document's first one makes, so that sections can move.
# Addresses, hexadecimal numbers, the scratch copy's path and the home
# directory are normalised, and trailing blanks dropped.
parse_transcripts() {
    awk -v steps="$1" -v src="$2" '
        function close_step() { if (step != "") { close(step ".cmd"); close(step ".expected") } }
        /^```/ {
            if (kind != "") { kind = ""; close(file); next }
            split(substr($0, 4), info, " ")
            if (info[1] == "console") { kind = "console"; blocks++; commands = 0 }
            else if (info[1] == "diff" && info[2] != "") { kind = "file"; file = src "/" info[2]; printf "" >file }
            else kind = "other"
            next
        }
        kind == "file" { print >file; next }
        kind == "console" && /^\$ / {
            close_step()
            step = sprintf("%s/%03d.%03d", steps, blocks, ++commands)
            print substr($0, 3) >(step ".cmd")
            printf "" >(step ".expected")
            next
        }
        kind == "console" && /^> / && commands { print substr($0, 3) >>(step ".cmd"); next }
        kind == "console" && commands { print >>(step ".expected") }
        kind == "console" && !commands { print "a console block starts with output, not a command" >"/dev/stderr"; exit 1 }
        END { close_step() }' "$3"
}

normalise() {
    sed -e "s|$HOME|~|g" -e "s|$src|.|g" \
        -e 's/0x[0-9a-f][0-9a-f]*/0x_/g' \
        -e 's/^ *[0-9a-f][0-9a-f]*:\t/ _:\t/' -e 's/^[0-9a-f]\{8,\} </_ </' \
        -e 's/[[:space:]]*# [0-9a-f]* <[^>]*>$//' -e 's/[[:space:]]*$//' "$1"
}

# Whether the lines of $2 are those of $1 (both normalised), where a line
# "..." in $1 stands for any lines. Where not, prints the first line of $1
# that differs, and what was printed in its place. $3 and $4 are the same
# lines before normalising: a hexadecimal number that the transcript shows
# twice must be printed as one number twice, as the address that gdb shows
# for ptr and for &myDouble.
matches() {
    awk -v actual="$2" -v raw_want="$3" -v raw_got="$4" '
        BEGIN {
            while ((getline line <actual) > 0) got[++n] = line
            while ((getline line <raw_want) > 0) want_raw[++w] = line
            while ((getline line <raw_got) > 0) got_raw[++g] = line
        }
        { want[++m] = $0 }
        # How many lines of the run of len lines at from match at start.
        function prefix(start, from, len,    k) {
            for (k = 0; k < len && start + k <= n && start + k >= 1; k++)
                if (got[start + k] != want[from + k]) break
            return k
        }
        function missing(start, from, k) {
            printf "shown:   %s\nprinted: %s\n", want[from + k],
                (start + k >= 1 && start + k <= n) ? got[start + k] : "(nothing)"
            exit 1
        }
        # The hexadecimal numbers of a line, in order, into list; how many.
        function numbers(line, list,    count) {
            count = 0
            while (match(line, /0x[0-9a-f]+/)) {
                list[++count] = substr(line, RSTART, RLENGTH)
                line = substr(line, RSTART + RLENGTH)
            }
            return count
        }
        END {
            pos = 1; floating = 0
            for (i = 1; i <= m; i += len) {
                if (want[i] == "...") { floating = 1; len = 1; continue }
                for (len = 0; i + len <= m && want[i + len] != "..."; len++) {}
                if (i + len > m && floating) {
                    # The last lines shown are the last lines printed.
                    start = n - len + 1
                    if (start < pos) start = pos
                } else if (!floating) {
                    start = pos
                } else {
                    # The first place the run is printed, else where most of it is.
                    best = pos; most = -1
                    for (start = pos; start + len - 1 <= n; start++) {
                        k = prefix(start, i, len)
                        if (k > most) { most = k; best = start }
                        if (k == len) break
                    }
                    start = best
                }
                k = prefix(start, i, len)
                if (k < len) missing(start, i, k)
                for (k = 0; k < len; k++) printed_at[i + k] = start + k
                pos = start + len; floating = 0
            }
            if (!floating && pos <= n) { printf "shown:   (nothing more)\nprinted: %s\n", got[pos]; exit 1 }
            for (i = 1; i <= m; i++) {
                if (!(i in printed_at)) continue
                count = numbers(want_raw[i], shown)
                numbers(got_raw[printed_at[i]], printed)
                for (k = 1; k <= count; k++) {
                    a = shown[k]; b = printed[k]
                    if (a in as_printed && as_printed[a] != b) {
                        printf "shown:   %s\nprinted: %s\n(%s stands for one number in the transcript, and another here)\n", want_raw[i], got_raw[printed_at[i]], a
                        exit 1
                    }
                    as_printed[a] = b
                }
            }
        }' "$1"
}

# Whether a transcript that needs $1 runs in this build: compiler $2, flags $3.
applies() {
    case $1 in
    'GCC '[0-9]* | 'Clang '[0-9]*)
        id=${1% *}
        [ "$id" = GCC ] && id=GNU
        [ "${2%%.*}" = "$id ${1#* }" ] && [ -z "$3" ]
        ;;
    'the default flags') [ -z "$3" ] ;;
    *) [ -d "$src/$1" ] ;;
    esac
}

case_transcript() {
    document=$1 source=$2 compiler=$3
    test_name=$test_name.$(basename "$document" .md)
    mkdir "$work/steps" "$work/home" || exit 1
    if [ "${INCREMENT_DEMO_TRANSCRIPT_IN_PLACE:-}" = 1 ]; then
        src=$(cd "$source" && pwd)
    else
        src=$work/src
        mkdir "$src" || exit 1
        tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf - ||
            fail "cannot copy $source"
    fi
    parse_transcripts "$work/steps" "$src" "$document" || fail "cannot read the transcripts of $document"
    [ -e "$work/steps/001.001.cmd" ] || fail "$document has no console transcript"

    # A user's shell, with the build's compiler and flags, and a home of its own.
    flags="${INCREMENT_DEMO_CXX_FLAGS-}${INCREMENT_DEMO_LINKER_FLAGS-}"
    HOME=$work/home CXX=$4 CXXFLAGS=${INCREMENT_DEMO_CXX_FLAGS-} LDFLAGS=${INCREMENT_DEMO_LINKER_FLAGS-}
    export HOME CXX CXXFLAGS LDFLAGS
    unset DESTDIR CMAKE_GENERATOR CMAKE_BUILD_TYPE
    under_ptrace

    skipped_block=
    missing_tools=
    for command_file in "$work/steps"/*.cmd; do
        step=${command_file%.cmd}
        block=$(basename "$step" | cut -d. -f1)
        [ "$block" != "$skipped_block" ] || continue
        command=$(cat "$command_file")
        case $command in
        '# with '*)
            if ! applies "${command#\# with }" "$compiler" "$flags"; then
                echo "Not run here: the transcript '$command' (this build: $compiler${flags:+, with $CXXFLAGS $LDFLAGS})"
                skipped_block=$block
            fi
            continue
            ;;
        esac
        # The tool the command runs, past any VAR=value words before it.
        tool=$(printf '%s\n' "$command" | sed -n '1s/^\([A-Za-z_][A-Za-z0-9_]*=[^ ]* \)*\([^ ]*\).*/\2/p')
        case $tool in
        */*) ;;
        *)
            reason=
            if ! command -v "$tool" >/dev/null 2>&1; then
                package=$(package_of "$tool") || fail "HACKING.md's table of tools has no row for $tool"
                reason="$tool is missing (Debian: $package)"
            elif [ "$tool" = strace ] || [ "$tool" = gdb ]; then
                # Both trace the program, which a container may forbid.
                ! command -v strace >/dev/null || strace -o /dev/null true 2>/dev/null ||
                    reason="$tool cannot trace here"
            fi
            if [ -n "$reason" ]; then
                echo "Not run here: the transcript of '$tool', as $reason"
                missing_tools="$missing_tools; $reason"
                skipped_block=$block
                continue
            fi
            ;;
        esac
        echo "\$ $command"
        (cd "$src" && timeout 300 sh -c "$command") >"$step.output" 2>&1
        status=$?
        [ "$status" -ne 124 ] || fail "still running after 300 s: $command"
        cat "$step.output"
        expected_status=0
        if tail -n 1 "$step.expected" | grep -qx '\[[0-9]*\]'; then
            expected_status=$(tail -n 1 "$step.expected" | tr -d '[]')
            sed '$d' "$step.expected" >"$step.want"
        else
            cp "$step.expected" "$step.want"
        fi
        [ "$status" -eq "$expected_status" ] ||
            fail "$document: '$command' exited with $status, not $expected_status"
        normalise "$step.want" >"$step.want.n"
        normalise "$step.output" >"$step.output.n"
        difference=$(matches "$step.want.n" "$step.output.n" "$step.want" "$step.output") ||
            fail "$document: what '$command' printed is not what its transcript shows (normalised):
$difference"
    done
    [ -z "$missing_tools" ] || skip "the rest passed; not run, as${missing_tools#;}"
}

# The lines of a man page's section, from its heading to the next one.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$2"
}

case_manual() {
    page=$1 expected=$2 version=$3 date=$4
    require groff
    # Plain text: no bold or underline, no hyphenation, one long line a paragraph.
    groff -man -Tutf8 -P-cbou -rLL=1000n -rHY=0 "$page" >"$work/page" 2>"$work/warnings" ||
        fail "groff cannot render $page: $(cat "$work/warnings")"

    section EXAMPLES "$work/page" | sed 's/^ *//' >"$work/examples"
    grep -q '^\$ increment-demo$' "$work/examples" || fail "EXAMPLES does not run increment-demo:
$(cat "$work/examples")"
    sed -n '/^\$ increment-demo$/,/^$/p' "$work/examples" | sed '1d;/^$/d' >"$work/example_output"
    cmp -s "$expected" "$work/example_output" || fail "EXAMPLES shows output other than $expected:
$(cat "$work/example_output")"

    # EXIT STATUS: an item for each status, its tag alone on a line, and the
    # error line shown under the write error's.
    section 'EXIT STATUS' "$work/page" >"$work/status"
    for status in "$status_written" "$status_write_error" "$status_sigpipe"; do
        grep -qE "^ *$status( |\$)" "$work/status" || fail "EXIT STATUS has no item for status $status:
$(cat "$work/status")"
    done
    # shellcheck disable=SC2059 # the format is the promise
    no_space=$(printf "$write_error_format" "No space left on device")
    awk -v tag="$status_write_error" '$1 == tag { inside = 1; next }
        inside && /^ *[0-9]+( |$)/ { exit } inside' "$work/status" | sed 's/^ *//' |
        grep -qxF "$no_space" || fail "EXIT STATUS does not show '$no_space' under $status_write_error:
$(cat "$work/status")"

    grep -q "increment-demo $version" "$work/page" || fail "the page does not name version $version"
    grep -q "$date" "$work/page" || fail "the page does not give the date $date"
}

case_figures() {
    hacking=$1 bench=$2
    bash "$bench" --header >"$work/header" || fail "$bench --header failed"
    # The first two lines of each table whose heading names the bench's first column.
    awk 'prev !~ /^\|/ && /^\| .*user instructions/ { print; getline; print } { prev = $0 }' \
        "$hacking" >"$work/headings"
    [ -s "$work/headings" ] || fail "$hacking has no start-up table"
    while IFS= read -r heading && IFS= read -r rule; do
        printf '%s\n%s\n' "$heading" "$rule" | cmp -s "$work/header" - ||
            fail "a table in $hacking is not headed as $bench prints it:
$(cat "$work/header")"
    done <"$work/headings"
}

# main.cpp's entry in compile_commands.json, as CMake writes it: one "command" string.
main_command_in() {
    [ -r "$1" ] || fail "no $1"
    command=$(tr -d '\n' <"$1" | sed 's/}/}\n/g' | grep -F '/main.cpp"' |
        grep -F '"file"' | sed -n 's/.*"command": *"\([^"]*\)".*/\1/p')
    [ -n "$command" ] || fail "$1 has no compile command for main.cpp"
    printf '%s\n' "$command"
}

case_compile_command() {
    main_command_in "$1"
}

# shellcheck disable=SC2016 # backticks, not a command
# The backticked flags in the first column of the rows of DOCUMENT's
# tables whose second column is "$2".
flags_for() {
    awk -F '|' -v where="$2" '
        { given = $3; gsub(/^ +| +$/, "", given) }
        /^\| `-/ && given == where { print $2 }' "$1" | grep -oE '`-[^`]+`' | tr -d '`'
}

# The fortify level this compiler honours: glibc warns about 3 where it cannot.
fortify_level() {
    for level in 3 2; do
        echo '#include <cstring>' | "$1" -x c++ -O2 -Werror -U_FORTIFY_SOURCE \
            -D_FORTIFY_SOURCE=$level -fsyntax-only - 2>/dev/null && echo $level && return
    done
}

case_compile_flags() {
    building=$1 commands=$2 cxx=$3 hardening=$4 optimised=$5 stdlib=$6
    command=$(main_command_in "$commands") || exit 1
    echo "main.cpp: $command"
    {
        flags_for "$building" 'every compile'
        if [ "$hardening" = ON ]; then
            flags_for "$building" 'every hardened compile'
            flags_for "$building" "hardened $stdlib compiles"
            [ "$optimised" != 1 ] || flags_for "$building" 'hardened optimised compiles'
        fi
    } >"$work/flags"
    grep -q -- -Wall "$work/flags" || fail "$building has no table row giving -Wall to every compile"
    ! [ "$hardening" = ON ] || grep -q -- -fstack-protector "$work/flags" ||
        fail "$building has no table row giving hardened compiles the stack protector"
    level=$(fortify_level "$cxx")
    while read -r flag; do
        case $flag in
        -D_FORTIFY_SOURCE=*)
            [ -n "$level" ] || continue
            flag=-D_FORTIFY_SOURCE=$level
            ;;
        -f*)
            # Only where the compiler takes it.
            "$cxx" -Werror "$flag" -x c++ -fsyntax-only /dev/null 2>/dev/null || continue
            ;;
        esac
        printf ' %s \n' "$command" | grep -qF -- " $flag " ||
            fail "main.cpp is compiled without $flag, which $building gives it"
    done <"$work/flags"
}

# HACKING.md's row for a preset: | `NAME` | what | flags | test |.
preset_row() {
    awk -F '|' -v name="\`$2\`" '{ preset = $2; gsub(/^ +| +$/, "", preset) }
        preset == name { print; found = 1 } END { exit !found }' "$1"
}

case_tools() {
    tools
}

case_presets() {
    awk -F '|' '/^\| `[a-z0-9-]+` \|/ && NF >= 6 { gsub(/[ `]/, "", $2); print $2 }' "$1"
}

# shellcheck disable=SC2016 # backticks, not a command
case_preset() {
    hacking=$1 name=$2 build=$3
    row=$(preset_row "$hacking" "$name") || fail "$hacking's table of presets has no row for $name"
    command=$(main_command_in "$build/compile_commands.json") || exit 1
    for flag in $(printf '%s\n' "$row" | cut -d '|' -f 4 | grep -oE '`-[^`]+`' | tr -d '`'); do
        printf ' %s \n' "$command" | grep -qF -- " $flag " ||
            fail "preset $name compiles main.cpp without $flag, which $hacking promises: $command"
    done
    for test in $(printf '%s\n' "$row" | cut -d '|' -f 5 | grep -oE '`[^`]+`' | tr -d '`'); do
        ctest --test-dir "$build" -N -R "^$test\$" | grep -q "Total Tests: 1" ||
            fail "preset $name registers no test $test, which $hacking promises"
    done
    echo "preset $name: $(printf '%s\n' "$row" | cut -d '|' -f 4,5)"
}

run_case "$@"
