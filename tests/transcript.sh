#!/bin/sh
# Runs the commands a document shows and compares what they print with what
# it shows; with --update, rewrites what it shows from what they printed.
#
# usage: transcript.sh [--update] [--in-place] [--with CONDITION]... [--only CONDITION]
#                      DOCUMENT SOURCE_DIR
#        transcript.sh --commands [--only CONDITION] DOCUMENT SOURCE_DIR
#                      prints the commands of the console blocks (with --only,
#                      of those with that condition), to run them elsewhere
#
# It reads a document only through its fenced blocks, by their info string:
#
#   ```console [only=CONDITION]
#   $ COMMAND            run in a copy of SOURCE_DIR ("> " lines continue it)
#   LINES                what it prints, stdout and stderr together, where
#   ...                  a line of its own stands for any lines, or none,
#   [N]                  and a last line [N] for exit status N (else 0)
#   ```
#   ```diff NAME         written to the file NAME before any command runs; a
#                        diff must apply to the source as it stands, as patch
#                        -p1 applies it, with no offset, fuzz or failed hunk
#   ```LANG from=FILE    an excerpt: its lines, "..." standing for any, are
#                        lines of FILE as they stand, in order
#   ```LANG numbers=shown
#                        a picture whose hexadecimal numbers must be ones the
#                        console blocks show; --update changes them as it
#                        changes those
#
# Any other block, and everything outside blocks, is the reader's alone.
# only= gives a block's conditions, separated by commas, all of which must
# hold: gcc-N or clang-N, that compiler, gcc or clang, any version of it (c++,
# as a plain configure takes it, or INCREMENT_DEMO_COMPILER as CMake names
# it, "GNU 12.2.0"); cmake-X.Y, that CMake (cmake's, or
# INCREMENT_DEMO_CMAKE_VERSION); any other word, that --with names it (and
# with --only, only the blocks with that condition run). A block that does
# not run is named, and where INCREMENT_DEMO_NO_SKIP=1, as in CI, one whose
# compiler or CMake is not this one fails the test.
#
# Each command runs under sh in the copy (in SOURCE_DIR itself with
# --in-place), as a user types it in a shell of their own: in the C locale,
# with no terminal width, no compiler flags or colour asked of the build in
# the environment, and HOME a directory of its own. The blocks run in order,
# and each builds what it reads. Before comparing, both sides lose colour
# escapes and trailing blanks, the copy's path becomes "." and HOME "~", the
# path c++ is found at "/usr/bin/c++", and hexadecimal numbers, objdump's
# addresses and its "# ADDRESS <symbol>" notes, and the number of blanks
# between words, are made alike; but in one command's output a number shown
# twice must be printed as one number twice, and two numbers shown as two.
#
# Where a command prints other than what is shown, it prints a unified diff
# of the two, and goes on to the end of the document; the test fails if any
# command did. A command that could not find a tool it ran, as the shell, env
# or the tool that ran it says, is not counted, the rest of its block is not
# run, and the test is skipped, naming the tool's package, if nothing failed.
# --update writes every line each command printed into DOCUMENT, numbers too,
# in place of what it showed, for the blocks that ran, and leaves commands,
# excerpts and prose alone. With INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1, as in
# CI, a command that differs shows all it printed too.

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"

update=0 in_place=0 conditions='' only='' list_commands=0
while [ $# -gt 0 ]; do
    case $1 in
    --update) update=1 ;;
    --in-place) in_place=1 ;;
    --commands) list_commands=1 in_place=1 ;;
    --with)
        conditions="$conditions $2"
        shift
        ;;
    --only)
        only=$2 conditions="$conditions $2"
        shift
        ;;
    *) break ;;
    esac
    shift
done
[ $# -eq 2 ] || fail "usage: $0 [--update] [--in-place] [--with CONDITION]... [--only CONDITION] DOCUMENT SOURCE_DIR"
document=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$(cd "$2" && pwd) || exit 1
doc_name=$(basename "$document")
test_name=docs.$(basename "$document" .md)

# A user's shell: the flags a build would take from the environment are not set.
unset CXXFLAGS CFLAGS CPPFLAGS LDFLAGS DESTDIR CMAKE_GENERATOR CMAKE_BUILD_TYPE CMAKE_COLOR_DIAGNOSTICS
# Nor a terminal's width: man, for one, writes 80 columns where none is set.
unset COLUMNS MANWIDTH

# Where the compiler c++ is found, if not where Debian has it (a compiler
# cache's directory first on PATH, /usr/local/bin): what the commands print of
# that path is compared as /usr/bin/c++.
compiler_path=$(command -v c++ 2>/dev/null) || compiler_path=
[ "$compiler_path" != /usr/bin/c++ ] || compiler_path=

# The runner's own tools, and grep, which the documents' commands and the
# tools they run (checksec, for one) read output with.
require awk
require sed
require diff
require grep

steps=$work/steps
mkdir "$steps" "$work/home" || exit 1
if [ "$in_place" = 1 ]; then
    src=$source
else
    # The source as a clone has it: no build directories, no .git.
    src=$work/src
    mkdir "$src" || exit 1
    for entry in "$source"/* "$source"/.[!.]*; do
        case ${entry##*/} in
        build* | .git | '.[!.]*' | '*') ;;
        *) cp -R "$entry" "$src/" || fail "cannot copy $entry" ;;
        esac
    done
fi

# The blocks, in the order they stand, into $steps: BLOCK.block holds
# "KIND LINE ARGUMENT" (console and its condition, excerpt and its file, or
# file and its name, its lines in BLOCK.file); a console block's commands are
# BLOCK.COMMAND.cmd, with what is shown for each in .want and the lines of
# the document that hold it in .at.
awk -v steps="$steps" '
    function fail(message) { printf "%s:%d: %s\n", FILENAME, NR, message >"/dev/stderr"; failed = 1; exit 1 }
    function end_command() {
        if (command == "") return
        printf "%d %d\n", first, NR - 1 >(command ".at")
        close(command ".cmd"); close(command ".want"); close(command ".at")
        command = ""
    }
    function word(prefix,    k) {
        for (k = 2; k <= words; k++) if (index(info[k], prefix) == 1) return substr(info[k], length(prefix) + 1)
        return ""
    }
    !inside && /^ *```/ {
        indent = index($0, "`") - 1
        words = split(substr($0, indent + 4), info, " ")
        inside = 1; kind = ""; blocks++; start = NR
        block = sprintf("%s/%03d", steps, blocks)
        if (info[1] == "console") {
            kind = "console"; commands = 0
            only = word("only="); if (only == "") only = "-"
            printf "console %d %s\n", NR, only >(block ".block")
        } else if (word("from=") != "") {
            kind = "excerpt"
            printf "excerpt %d %s\n", NR, word("from=") >(block ".block")
            printf "" >(block ".excerpt")
        } else if (word("numbers=") == "shown") {
            kind = "file"; file = block ".file"; printf "" >file
            printf "numbers %d -\n", NR >(block ".block")
        } else if (info[1] == "diff" && info[2] != "" && info[2] !~ /=/) {
            kind = "file"; file = block ".file"; printf "" >file
            printf "file %d %s\n", NR, info[2] >(block ".block")
        }
        close(block ".block")
        next
    }
    inside && /^ *```$/ {
        if (kind == "console") end_command()
        if (kind == "file") { close(file); printf "%d %d\n", start + 1, NR - 1 >(block ".at"); close(block ".at") }
        if (kind == "excerpt") close(block ".excerpt")
        inside = 0
        next
    }
    !inside { next }
    { line = substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0 }
    kind == "file" { print line >file; next }
    kind == "excerpt" { print line >(block ".excerpt"); next }
    kind != "console" { next }
    line ~ /^\$ / {
        end_command()
        command = sprintf("%s.%03d", block, ++commands)
        print substr(line, 3) >(command ".cmd")
        printf "" >(command ".want")
        first = NR + 1
        next
    }
    line ~ /^> / && command != "" && first == NR { print substr(line, 3) >(command ".cmd"); first = NR + 1; next }
    command == "" { fail("a console block starts with output, not a command") }
    { print line >(command ".want") }
    END { if (!failed && inside) fail("a block is not closed") }' "$document" ||
    fail "cannot read the blocks of $doc_name"

if [ "$list_commands" = 1 ]; then
    for block_file in "$steps"/*.block; do
        read -r kind line argument <"$block_file"
        [ "$kind" = console ] || continue
        if [ -n "$only" ]; then
            case ,$argument, in *",$only,"*) ;; *) continue ;; esac
        fi
        for command_file in "${block_file%.block}".*.cmd; do
            [ ! -e "$command_file" ] || cat "$command_file"
        done
    done
    exit 0
fi

# The compiler the commands get, as CMake names it ("GNU 12.2.0"): c++, as
# the documents show what a plain configure does, unless the environment
# says otherwise.
compiler_of_commands() {
    if [ -n "${INCREMENT_DEMO_COMPILER:-}" ]; then
        echo "$INCREMENT_DEMO_COMPILER"
        return
    fi
    c++ -dM -E -x c++ /dev/null 2>/dev/null | awk '
        $1 == "#define" { value[$2] = $3 }
        END {
            if ("__clang_major__" in value)
                print "Clang " value["__clang_major__"] "." value["__clang_minor__"] "." value["__clang_patchlevel__"]
            else if ("__GNUC__" in value)
                print "GNU " value["__GNUC__"] "." value["__GNUC_MINOR__"] "." value["__GNUC_PATCHLEVEL__"]
        }'
}

# Whether the commands' compiler is the one a block needs: gcc-12 is "GNU 12.*".
compiler_is() {
    [ -n "${compiler+set}" ] || compiler=$(compiler_of_commands)
    case $1 in
    gcc) [ "${compiler%% *}" = GNU ] ;;
    clang) [ "${compiler%% *}" = Clang ] ;;
    gcc-*) [ "${compiler%%.*}" = "GNU ${1#gcc-}" ] ;;
    clang-*) [ "${compiler%%.*}" = "Clang ${1#clang-}" ] ;;
    *) return 1 ;;
    esac
}

# Whether the commands' CMake is the version a block needs: cmake-3.25 is
# 3.25.*, as the lines it prints, such as a compile line, differ between
# versions.
cmake_is() {
    [ -n "${cmake_version+set}" ] || cmake_version=${INCREMENT_DEMO_CMAKE_VERSION:-$(
        cmake --version 2>/dev/null | sed -n '1s/^cmake version //p')}
    case $cmake_version in
    "${1#cmake-}".*) return 0 ;;
    *) return 1 ;;
    esac
}

# Why a command that printed other than is shown could not run here, if
# that is why: a tool it ran that is missing, as the shell, env or the tool
# that ran it reports it ("sh: 1: gdb: not found", "env: 'valgrind': No such
# file or directory", "exec of objdump ... failed"), whatever the command's
# shape; or a trace that the machine forbids. A missing tool that
# tests/tools.txt has no row for fails the test.
unable() {
    # shellcheck disable=SC2016 # sed's own $
    missing=$(sed -n -e 's/^.*: [0-9][0-9]*: \([^ :]*\): not found$/\1/p' \
        -e 's/^.*: \([^ :]*\): command not found$/\1/p' \
        -e "s/^[^ :]*: '\\([^']*\\)': No such file or directory$/\\1/p" \
        -e 's/^.*exec of \([^ ]*\) .*failed: No such file or directory.*$/\1/p' \
        -e 's/^Can.t exec "\([^"]*\)": No such file or directory.*$/\1/p' \
        -e "s/^.*failed to run command '\\([^']*\\)': No such file or directory$/\\1/p" "$1" |
        while read -r tool; do
            command -v "$tool" >/dev/null 2>&1 && continue
            package=$(package_of "${tool##*/}") ||
                fail "tests/tools.txt has no row for ${tool##*/}, which $doc_name runs"
            echo "${tool##*/} is missing (Debian: $package)"
            break
        done) || exit 1
    if [ -n "$missing" ]; then
        echo "$missing"
    elif grep -q 'ptrace.*Operation not permitted' "$1" && ! strace -o /dev/null true 2>/dev/null; then
        echo "this machine forbids tracing a program"
    fi
}

# compare WANT GOT STATUS RESULT [PRINTED NUMBERS]: whether GOT (what a
# command printed) and its exit status are what WANT shows. RESULT gets WANT
# as it would be shown of this run: each line that matched kept as shown,
# each other line as printed, "..." kept where it stands for lines, and the
# status. PRINTED gets the same with every line as printed, "..." kept: what
# --update writes. NUMBERS gets "SHOWN PRINTED" for each hexadecimal number
# of a line that matched. With EXACT=1 (an excerpt) nothing is made alike but
# trailing blanks.
compare() {
    awk -v got_file="$2" -v status="$3" -v result="$4" -v printed="${5:-/dev/null}" \
        -v numbers_file="${6:-/dev/null}" -v exact="${EXACT:-0}" -v src="$src" -v home="$work/home" \
        -v compiler="$compiler_path" '
        function replace(text, from, to,    at, out) {
            if (from == "") return text
            out = ""
            while ((at = index(text, from)) > 0) { out = out substr(text, 1, at - 1) to; text = substr(text, at + length(from)) }
            return out text
        }
        # As shown: colour and the paths of this run made portable, no
        # trailing blanks.
        function light(text) {
            gsub(escape "\\[[0-9;]*[A-Za-z]", "", text)
            if (!exact) text = replace(replace(replace(text, src, "."), home, "~"), compiler, "/usr/bin/c++")
            sub(/[ \t]+$/, "", text)
            return text
        }
        # As compared: numbers, addresses and the spaces between words alike too.
        function alike(text,    indent) {
            if (exact) return text
            gsub(/0x[0-9a-f]+/, "0x_", text)
            sub(/^ *[0-9a-f]+:\t/, " _:\t", text)
            sub(/^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]+ </, "_ <", text)
            sub(/[ \t]*# [0-9a-f]+ <[^>]*>$/, "", text)
            match(text, /^ */)
            indent = substr(text, 1, RLENGTH); text = substr(text, RLENGTH + 1)
            gsub(/  +/, " ", text)
            return indent text
        }
        # What printing line j in place of line i shown costs: 0 where they
        # are alike, else from 1 to 2, the less the more words they share.
        function change(i, j,    k, a, b, count_a, count_b, have, shared) {
            if (wn[i] == gn[j]) return 0
            if ((i, j) in changed) return changed[i, j]
            count_a = split(wn[i], a, " "); count_b = split(gn[j], b, " ")
            split("", have); shared = 0
            for (k = 1; k <= count_a; k++) have[a[k]]++
            for (k = 1; k <= count_b; k++) if (have[b[k]]-- > 0) shared++
            return changed[i, j] = count_a + count_b ? 2 - 2 * shared / (count_a + count_b) : 2
        }
        function numbers(text, list,    count) {
            count = 0
            while (match(text, /0x[0-9a-f]+/)) { list[++count] = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH) }
            return count
        }
        BEGIN { m = 0; escape = sprintf("%c", 27) }
        { shown[++m] = $0 }
        END {
            printf "" >result
            printf "" >printed
            printf "" >numbers_file
            # The exit status shown, on a last line of its own.
            want_status = 0
            if (m > 0 && shown[m] ~ /^\[[0-9]+\]$/) { want_status = substr(shown[m], 2, length(shown[m]) - 2) + 0; m-- }
            for (i = 1; i <= m; i++) { wl[i] = light(shown[i]); wn[i] = alike(wl[i]) }
            n = 0
            while ((getline text <got_file) > 0) { n++; gl[n] = light(text); gn[n] = alike(gl[n]) }
            # The least-cost alignment: a line shown and printed alike costs
            # nothing, and "..." takes any lines for nothing; a line shown
            # and not printed, or printed and not shown, costs 2, and one in
            # place of another less, the more words they share. So a line
            # that changed is shown as changed, beside the line it was.
            for (j = 0; j <= n; j++) cost[0, j] = 2 * j
            for (i = 1; i <= m; i++) {
                for (j = 0; j <= n; j++) {
                    if (wn[i] == "...") {
                        best = cost[i - 1, j]
                        if (j > 0 && cost[i, j - 1] < best) best = cost[i, j - 1]
                    } else {
                        best = cost[i - 1, j] + 2
                        if (j > 0 && cost[i, j - 1] + 2 < best) best = cost[i, j - 1] + 2
                        if (j > 0 && cost[i - 1, j - 1] + change(i, j) < best) best = cost[i - 1, j - 1] + change(i, j)
                    }
                    cost[i, j] = best
                }
            }
            # Back from the end, the lines as this run would show them.
            i = m + 0; j = n + 0; r = 0
            while (i > 0 || j > 0) {
                if (i > 0 && wn[i] == "...") {
                    if (j > 0 && cost[i, j] == cost[i, j - 1]) { j--; continue }
                    out[++r] = shown[i]; as_printed[r] = shown[i]; i--
                } else if (i > 0 && j > 0 && cost[i, j] == cost[i - 1, j - 1] + change(i, j)) {
                    if (wn[i] == gn[j]) { out[++r] = shown[i]; pair_shown[r] = i; pair_got[r] = j }
                    else out[++r] = gl[j]
                    as_printed[r] = gl[j]
                    i--; j--
                } else if (j > 0 && cost[i, j] == cost[i, j - 1] + 2) {
                    out[++r] = gl[j]; as_printed[r] = gl[j]; j--
                } else {
                    i--
                }
            }
            # One number shown is one number printed, and two are two.
            clash = ""
            for (k = r; k >= 1; k--) {
                if (!(k in pair_shown)) continue
                count = numbers(shown[pair_shown[k]], a)
                numbers(gl[pair_got[k]], b)
                for (q = 1; q <= count; q++) {
                    if (clash == "" && a[q] in printed_as && printed_as[a[q]] != b[q])
                        clash = a[q] " is shown twice, and two numbers are printed: " printed_as[a[q]] " and " b[q]
                    else if (clash == "" && b[q] in shown_as && shown_as[b[q]] != a[q])
                        clash = shown_as[b[q]] " and " a[q] " are shown, and one number is printed for both: " b[q]
                    printed_as[a[q]] = b[q]; shown_as[b[q]] = a[q]
                    print a[q], b[q] >numbers_file
                }
            }
            if (clash != "")
                for (k in pair_shown) if (numbers(shown[pair_shown[k]], a) > 0) out[k] = gl[pair_got[k]]
            for (k = r; k >= 1; k--) { print out[k] >result; print as_printed[k] >printed }
            if (status != 0) { print "[" status "]" >result; print "[" status "]" >printed }
            if (clash != "") print clash " (one number shown must be one number printed)"
            exit !(cost[m, n] == 0 && clash == "" && status == want_status)
        }' "$1"
}

# report SHOWN LINE PRINTED [WHAT]: the diff of what is shown at LINE and
# what was printed (or what WHAT holds), as an update would make it.
report() {
    diff -u --label "shown at $doc_name:$2" --label "${4:-printed}" "$1" "$3" | sed '/^\\ No newline/d'
}

# The files of the diff blocks, written where the commands run before the
# first of them does (and, in the source itself, removed at the end).
written=
write_files() {
    for file_block in "$steps"/*.block; do
        read -r kind line argument <"$file_block"
        [ "$kind" = file ] || continue
        cp "${file_block%.block}.file" "$src/$argument" || fail "cannot write $argument"
        written="$written $argument"
    done
    [ "$in_place" = 0 ] || trap 'cd "$src" && rm -f $written; rm -rf "$work"' EXIT
    files_written=1
}

# not_here REASON: something this document needs is missing here, which makes
# the test a skip where nothing fails; each reason is named once.
not_here() {
    not_run=1
    case "$missing_tools" in
    *"$1"*) ;;
    *) missing_tools="$missing_tools; $1" ;;
    esac
}

failures=0 excerpts_differ=0 pictures_differ=0 differs='' commands=0 files_written='' not_run='' missing_tools='' edits=$work/edits
: >"$edits"

# Each diff block applies to the source as it stands, as patch -p1 applies
# it, with no offset, no fuzz and no hunk refused: checked before any command
# runs, so that nothing, an update least of all, shows what patch says of a
# diff gone stale.
stale=0
for block_file in "$steps"/*.block; do
    read -r kind line argument <"$block_file" || continue
    [ "$kind" = file ] || continue
    grep -q '^@@ ' "${block_file%.block}.file" || continue
    if ! command -v patch >/dev/null 2>&1; then
        reason="patch is missing (Debian: $(package_of patch))"
        echo "$doc_name:$line: not checked here: $reason ($argument)"
        not_here "$reason"
        continue
    fi
    patch --dry-run --batch -p1 -d "$src" -i "${block_file%.block}.file" >"$work/patch.out" 2>&1
    applied=$?
    if [ "$applied" -ne 0 ] || grep -qv '^checking file ' "$work/patch.out"; then
        echo "$doc_name:$line: $argument does not apply cleanly to the source as it stands:"
        cat "$work/patch.out"
        stale=$((stale + 1))
    fi
done
[ "$stale" -eq 0 ] || fail "$doc_name: $stale diff(s) to bring up to date with the source, before any command runs"

# The hexadecimal numbers that the console blocks show, a number a line: a
# block with numbers=shown (a picture of memory) may show only these.
for want in "$steps"/*.want; do
    [ ! -e "$want" ] || cat "$want"
done | grep -o '0x[0-9a-f]*' >"$work/shown_numbers"
for block_file in "$steps"/*.block; do
    read -r kind line argument <"$block_file" || continue
    [ "$kind" = numbers ] || continue
    grep -o '0x[0-9a-f]*' "${block_file%.block}.file" | awk '!seen[$0]++' >"$work/picture_numbers"
    while read -r number; do
        grep -qx "$number" "$work/shown_numbers" || {
            echo "$doc_name:$line: $number is not a number that a command here is shown to print"
            failures=$((failures + 1)) pictures_differ=$((pictures_differ + 1))
        }
    done <"$work/picture_numbers"
done
: >"$work/numbers"
for block_file in "$steps"/*.block; do
    [ -e "$block_file" ] || break
    block=${block_file%.block}
    read -r kind line argument <"$block_file"
    if [ "$kind" = excerpt ]; then
        # An excerpt is some lines of the file: "..." around it, then compared.
        { echo ...; cat "$block.excerpt"; echo ...; } >"$block.want"
        [ -r "$src/$argument" ] || fail "$doc_name:$line: an excerpt of $argument, which is not there"
        if ! EXACT=1 compare "$block.want" "$src/$argument" 0 "$block.closest" >"$block.note"; then
            failures=$((failures + 1)) excerpts_differ=$((excerpts_differ + 1))
            echo "$doc_name:$line: the excerpt is not lines of $argument as they stand:"
            report "$block.want" "$line" "$block.closest" "in $argument"
        fi
        continue
    fi
    [ "$kind" = console ] || continue
    if [ -n "$only" ]; then
        case ,$argument, in *",$only,"*) ;; *) continue ;; esac
    fi
    first_command=$(head -n 1 "$block.001.cmd" 2>/dev/null)
    # Why the block's conditions do not hold here, if they do not.
    unmet=''
    lost=''
    for condition in $(printf '%s\n' "$argument" | tr , ' '); do
        case $condition in
        -) ;;
        gcc | clang | gcc-* | clang-*)
            compiler_is "$condition" ||
                unmet="$unmet; it needs $condition, and the compiler is ${compiler:-not known}" lost=1
            ;;
        cmake-*)
            cmake_is "$condition" ||
                unmet="$unmet; it needs $condition, and CMake is ${cmake_version:-not known}" lost=1
            ;;
        *)
            case " $conditions " in
            *" $condition "*) ;;
            *) unmet="$unmet; it runs only with --with $condition or --only $condition" ;;
            esac
            ;;
        esac
    done
    if [ -n "$unmet" ]; then
        echo "$doc_name:$line: not run here: ${unmet#; } (\$ $first_command)"
        if [ -n "$lost" ] && [ "${INCREMENT_DEMO_NO_SKIP:-}" = 1 ]; then
            echo "$doc_name:$line: a block that does not run is a lost test where INCREMENT_DEMO_NO_SKIP=1"
            failures=$((failures + 1))
        fi
        continue
    fi
    for command_file in "$block".*.cmd; do
        [ -e "$command_file" ] || break
        step=${command_file%.cmd}
        command=$(cat "$command_file")
        read -r first last <"$step.at"
        [ -n "$files_written" ] || write_files
        sed -e '1s/^/$ /' -e '1!s/^/> /' "$command_file"
        (cd "$src" && HOME=$work/home timeout 300 sh -c "$command") \
            </dev/null >"$step.output" 2>&1
        status=$?
        [ "$status" -ne 124 ] || fail "$doc_name:$((first - 1)): still running after 300 s: $command"
        if ! compare "$step.want" "$step.output" "$status" "$step.closest" "$step.printed" \
            "$step.numbers" >"$step.note"; then
            reason=$(unable "$step.output") || exit 1
            if [ -n "$reason" ]; then
                echo "$doc_name:$((first - 1)): cannot run here: $reason"
                not_here "$reason"
                break
            fi
            failures=$((failures + 1)) differs=1
            echo "$doc_name:$((first - 1)): what it printed is not what is shown:"
            report "$step.want" "$((first - 1))" "$step.closest"
            cat "$step.note"
            # CI, where a run cannot be repeated to look closer, shows it all.
            if [ "${INCREMENT_DEMO_TRANSCRIPT_VERBOSE:-}" = 1 ]; then
                echo "$doc_name:$((first - 1)): all it printed:"
                cat "$step.output"
            fi
        fi
        commands=$((commands + 1))
        cat "$step.numbers" >>"$work/numbers"
        # An update writes every line as printed, numbers too.
        diff -q "$step.want" "$step.printed" >/dev/null || printf '%d %d %s\n' "$first" "$last" "$step.printed" >>"$edits"
    done
done
# An update gives a numbers=shown block the numbers its commands now print.
if [ "$update" = 1 ]; then
    for block_file in "$steps"/*.block; do
        read -r kind line argument <"$block_file" || continue
        [ "$kind" = numbers ] || continue
        block=${block_file%.block}
        awk -v numbers="$work/numbers" '
            BEGIN { while ((getline pair <numbers) > 0) { split(pair, both, " "); to[both[1]] = both[2] } }
            {
                out = ""
                while (match($0, /0x[0-9a-f]+/)) {
                    number = substr($0, RSTART, RLENGTH)
                    out = out substr($0, 1, RSTART - 1) (number in to ? to[number] : number)
                    $0 = substr($0, RSTART + RLENGTH)
                }
                print out $0
            }' "$block.file" >"$block.printed" || fail "cannot update the picture at $doc_name:$line"
        read -r first last <"$block.at"
        diff -q "$block.file" "$block.printed" >/dev/null || printf '%d %d %s\n' "$first" "$last" "$block.printed" >>"$edits"
    done
fi
# A condition asked for that no block has is a typing error, not a pass.
for condition in $conditions; do
    marked=
    for block_file in "$steps"/*.block; do
        read -r kind line argument <"$block_file"
        case ,$argument, in *",$condition,"*) marked=1 ;; esac
    done
    [ -n "$marked" ] || fail "$doc_name has no block marked only=$condition"
done

if [ "$update" = 1 ] && [ -s "$edits" ]; then
    # Each edit replaces the lines FIRST to LAST with a file's; the lines
    # stand as they were read, so the edits are made in one pass.
    awk 'NR == FNR { start[$1] = $2; with[$1] = $3; next }
        FNR in start {
            while ((getline text <with[FNR]) > 0) print text
            skip_to = start[FNR]
            if (skip_to < FNR) print
            next
        }
        FNR <= skip_to { next }
        { print }' "$edits" "$document" >"$work/updated" || fail "cannot update $doc_name"
    cat "$work/updated" >"$document" || fail "cannot update $doc_name"
    echo "$doc_name: updated what $(wc -l <"$edits" | tr -d ' ') command(s) print"
fi
if [ "$update" = 1 ]; then
    [ "$excerpts_differ" -eq 0 ] || fail "$doc_name: $excerpts_differ excerpt(s) differ from their files, which --update leaves to you"
    [ "$pictures_differ" -eq 0 ] || fail "$doc_name: $pictures_differ number(s) of a picture that no command shows, which --update leaves to you"
    exit 0
fi
if [ "$failures" -gt 0 ]; then
    echo "$doc_name: $failures failed"
    [ -z "$differs" ] || echo "$doc_name: where its output changed on purpose, 'tests/transcript.sh --update $doc_name .' writes in what the commands print"
    exit 1
fi
[ -z "$not_run" ] || skip "$doc_name: the rest is as shown; not run, as${missing_tools#;}"
echo "$doc_name: $commands commands run, and each printed what it shows"
