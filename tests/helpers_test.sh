#!/bin/sh
# The probes' text is shell code of their own, expanded where they run.
# shellcheck disable=SC2016
#
# Holds the tests' own helpers to what they promise, as any other code: each
# case runs a small probe that uses a helper, and shows the rule failing
# where the helper breaks it.
#
# usage: helpers_test.sh CASE ARGS
#   skip                 init.sh's skip ends the case with 77, naming the tool and
#                        its package, and fails where INCREMENT_DEMO_NO_SKIP=1
#   fail                 init.sh's fail ends the case with 1, from a function, a
#                        command substitution or a pipeline's last command
#   limit                init.sh's limit fails a step that outlives its time,
#                        naming it, and passes a step's own status on
#   scratch              init.sh's scratch directory is gone after the case,
#                        whatever its status, and TMPDIR holds nothing more
#   signals PYTHON       a shell case and a Python script, stopped by SIGHUP,
#                        SIGINT or SIGTERM, remove their scratch and die of it
#   noexec-tmp PYTHON    with /tmp mounted noexec and no TMPDIR, a shell case and a
#                        Python script run programs in the build's scratch, and
#                        leave nothing there; without one, the case says what to set
#   tmpdir               a TMPDIR that is missing: the cases list, and a case
#                        fails naming TMPDIR
#   list                 --list finds a case however the shell's grammar lets it be
#                        written, and fails naming one it cannot find
#   python-init PYTHON   init.py's fail and skip, as init.sh's, under the name it is
#                        handed, and its package_of
#   doc-names PYTHON CMAKE
#                        docs_test.py's names on small documents, each breaking one rule
#   tools-rows PYTHON    build_test.py's tools on small rows and documents, each
#                        breaking one rule
#        helpers_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="grep cmp sed"
# The probes name themselves; this test's name, ctest's, is not theirs.
unset INCREMENT_DEMO_TEST_NAME

# This script's verdicts do not go through the helpers it tests: a broken
# fail could not fail it.
broken() {
    printf 'FAIL [%s]: %s\n' "$test_name" "$*" >&2
    exit 1
}

# A copy of the helpers, with a probe script beside them that sources
# init.sh as the tests do: probe_test.sh, whose cases are given as text,
# each "NAME() { ... }" for its case of that name (so that this script's
# own list of cases does not count them).
probe=$work/tests/probe_test.sh
make_probe() {
    mkdir -p "$work/tests" "$work/transcript" || exit 1
    cp "$tests_dir/init.sh" "$tests_dir/init.cfg" "$tests_dir/init.py" \
        "$tests_dir/docs_test.py" "$tests_dir/build_test.py" "$work/tests/" &&
        cp "$tests_dir/../transcript/transcript.py" "$work/transcript/" &&
        chmod -R u+w "$work/tests" "$work/transcript" || exit 1
    {
        echo '#!/bin/sh'
        echo '. "$(dirname "$0")/init.sh"'
        for probe_case; do
            printf 'case_%s\n' "$probe_case"
        done
        echo 'run_case "$@"'
    } >"$probe" && chmod +x "$probe" || exit 1
}

# ran EXPECTED_STATUS EXPECTED_STDERR_LINE COMMAND...: COMMAND's status and its
# standard error's one line are those; it never printed "went on".
ran() {
    expected_status=$1 expected_line=$2
    shift 2
    "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq "$expected_status" ] ||
        broken "$* exited with $status, not $expected_status: $(cat "$work/out" "$work/err")"
    printf '%s\n' "$expected_line" | cmp -s - "$work/err" ||
        broken "$* said '$(cat "$work/err")', not '$expected_line'"
    ! grep -q 'went on' "$work/out" || broken "$* went on after it ended: $(cat "$work/out")"
}

case_skip() {
    make_probe 'named() { skip_for gdb "gdb is missing"; echo went on; }' \
        'required() { require /nowhere/gdb gdb; echo went on; }' \
        'piped() { echo x | skip "strace is missing (Debian: strace)"; echo went on; }'
    for form in named required piped; do
        line="gdb is missing (Debian: gdb)"
        [ "$form" != piped ] || line="strace is missing (Debian: strace)"
        ran 77 "SKIP [probe.$form]: $line" env -u INCREMENT_DEMO_NO_SKIP "$probe" "$form"
        ran 1 "FAIL [probe.$form]: cannot skip, as INCREMENT_DEMO_NO_SKIP=1: $line" \
            env INCREMENT_DEMO_NO_SKIP=1 "$probe" "$form"
    done
    echo "skip: 77, naming the package; a failure where INCREMENT_DEMO_NO_SKIP=1"
}

case_fail() {
    make_probe 'function() { inner() { fail "broken"; }; inner; echo went on; }' \
        'substitution() { value=$(fail "broken"); echo went on "$value"; }' \
        'pipeline() { echo x | fail "broken"; echo went on; }' \
        'nested() { outer() { echo x | { inner=$(fail "broken"); echo "$inner"; }; }; outer; echo went on; }'
    for form in function substitution pipeline nested; do
        ran 1 "FAIL [probe.$form]: broken" "$probe" "$form"
    done
    echo "fail: the case ends with 1, wherever fail is called"
}

case_limit() {
    make_probe 'hangs() { limit 0.1 sleep 30; echo went on; }' \
        'ends() { limit 10 sh -c "exit 3"; echo "status $?"; }'
    started=$(date +%s)
    ran 1 "FAIL [probe.hangs]: still running after 0.1 s: sleep 30" "$probe" hangs
    [ $(($(date +%s) - started)) -lt 10 ] || broken "limit let the step run on"
    "$probe" ends >"$work/out" 2>&1
    grep -qx 'status 3' "$work/out" || broken "limit did not pass the step's status on: $(cat "$work/out")"
    echo "limit: a step that hangs fails, named; one that ends gives its own status"
}

case_scratch() {
    make_probe 'passes() { echo "$work"; }' \
        'fails() { echo "$work"; fail "broken"; }' \
        'skips() { echo "$work"; skip "gdb is missing (Debian: gdb)"; }' \
        'killed() { echo "$work"; kill -TERM $$; sleep 5; }'
    mkdir "$work/tmp" || exit 1
    for ending in passes fails skips killed; do
        TMPDIR=$work/tmp INCREMENT_DEMO_NO_SKIP='' "$probe" "$ending" >"$work/out" 2>/dev/null
        scratch=$(cat "$work/out")
        case $scratch in "$work/tmp/"?*) ;; *) broken "the case that $ending had no scratch directory in TMPDIR: '$scratch'" ;; esac
        [ ! -e "$scratch" ] || broken "the case that $ending left its scratch directory"
    done
    [ -z "$(ls -A "$work/tmp")" ] || broken "the cases left in TMPDIR: $(ls -A "$work/tmp")"
    echo "scratch: removed after a case that passes, fails, skips or is killed"
}

# stopped SIGNAL COMMAND...: COMMAND, in a process group of its own, sent
# SIGNAL once it printed its scratch directory, as a terminal's Ctrl-C sends
# SIGINT to every process of its group; it dies of the signal, and leaves
# nothing in TMPDIR. The parent says how it ended (-N for the signal N), as a
# shell's 128 + N cannot tell from exit(128 + N).
stopped() {
    signal=$1
    shift
    rm -rf "$work/tmp" "$work/group" && mkdir "$work/tmp" || exit 1
    # SIGINT as a terminal's: a job that the shell starts with & ignores it,
    # and so would what the parent starts, which could then not trap it.
    TMPDIR=$work/tmp INCREMENT_DEMO_NO_SKIP='' "$python" -I -S -c 'import signal, subprocess, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
stopped = subprocess.Popen(sys.argv[2:], start_new_session=True, stdout=subprocess.PIPE, text=True)
print(stopped.stdout.readline(), end="", flush=True)
open(sys.argv[1], "w").write(str(stopped.pid))
stopped.stdout.read()
print("ended:", stopped.wait())' "$work/group" "$@" >"$work/out" 2>"$work/err" &
    parent=$!
    tries=0
    until [ -s "$work/group" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { kill "$parent"; broken "$* did not start: $(cat "$work/out" "$work/err")"; }
        sleep 0.1
    done
    kill -s "$signal" -- "-$(cat "$work/group")"
    wait "$parent"
    case $signal in HUP) number=1 ;; INT) number=2 ;; TERM) number=15 ;; esac
    grep -qx "ended: -$number" "$work/out" ||
        broken "$*, stopped by SIG$signal, did not die of it: $(cat "$work/out" "$work/err")"
    [ -z "$(ls -A "$work/tmp")" ] || broken "$*, stopped by SIG$signal, left in TMPDIR: $(ls -A "$work/tmp")"
}

case_signals() {
    python=$1
    require "$python" python3
    make_probe 'waits() { echo "$work"; sleep 30; }'
    printf '%s\n' 'import init, sys, tempfile, time' \
        'with tempfile.TemporaryDirectory() as work:' \
        '    print(work, flush=True)' \
        '    time.sleep(30)' >"$work/tests/probe.py"
    for signal in HUP INT TERM; do
        stopped "$signal" "$probe" waits
        stopped "$signal" "$python" -E -S "$work/tests/probe.py"
    done
    echo "signals: a shell case and a Python script remove their scratch, and die of the signal"
}

case_noexec_tmp() {
    python=$1
    require "$python" python3
    mount_namespace
    make_probe 'runs() { printf "#!/bin/sh\necho ran\n" >"$work/program" && chmod +x "$work/program" && "$work/program"; }'
    printf '%s\n' 'import init, os, subprocess, tempfile' \
        'with tempfile.TemporaryDirectory() as work:' \
        '    program = os.path.join(work, "program")' \
        '    with open(program, "w") as out:' \
        '        out.write("#!/bin/sh\necho ran\n")' \
        '    os.chmod(program, 0o755)' \
        '    subprocess.run([program], check=True)' >"$work/tests/probe.py"
    # /tmp is remounted first, as its new mount hides the mounts below it:
    # the build's scratch, a tmpfs of its own where programs run, comes
    # after. The probes are read by their interpreters, not run from /tmp.
    mkdir "$work/build-scratch" || exit 1
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    hardened='mount --bind /tmp /tmp && mount -o remount,bind,noexec /tmp && mount -t tmpfs tmpfs "$1" &&
        shift && "$@"; echo "left: $(ls -A "$0")"'
    for form in shell Python; do
        case $form in
        shell) set -- sh "$probe" runs ;;
        Python) set -- "$python" -E -S "$work/tests/probe.py" ;;
        esac
        $namespace sh -c "$hardened" "$work/build-scratch" "$work/build-scratch" \
            env -u TMPDIR INCREMENT_DEMO_SCRATCH="$work/build-scratch" "$@" >"$work/out" 2>&1
        printf 'ran\nleft: \n' | cmp -s - "$work/out" ||
            broken "the $form probe, with /tmp noexec, did not run its program and leave the build's scratch empty: $(cat "$work/out")"
    done
    $namespace sh -c "$hardened" "$work/build-scratch" "$work/build-scratch" env -u TMPDIR -u INCREMENT_DEMO_SCRATCH \
        INCREMENT_DEMO_TEST_NAME=probe.runs sh "$probe" runs >"$work/out" 2>"$work/err"
    printf '%s\n' "FAIL [probe.runs]: no directory to run programs in: TMPDIR (/tmp) cannot run them; set TMPDIR to one that can" |
        cmp -s - "$work/err" || broken "with /tmp noexec and no scratch to fall back on, the case said: $(cat "$work/out" "$work/err")"
    echo "noexec-tmp: programs run in the build's scratch, which is left empty; without it, the case names TMPDIR"
}

case_tmpdir() {
    make_probe 'any() { echo went on; }'
    TMPDIR=$work/missing "$probe" --list >"$work/out" 2>&1 || broken "--list needs a scratch directory: $(cat "$work/out")"
    grep -qx any "$work/out" || broken "--list did not list the case: $(cat "$work/out")"
    ran 1 "FAIL [probe.any]: cannot make a scratch directory in TMPDIR ($work/missing): it is missing or cannot be written" \
        env TMPDIR="$work/missing" INCREMENT_DEMO_TEST_NAME=probe.any "$probe" any
    echo "a missing TMPDIR: the cases list, and a case fails naming it"
}

case_list() {
    make_probe 'plain() { :; }' 'spaced () { :; }' 'apart ( ) { :; }' \
        "$(printf 'tabbed\t(\t)\t{ :; }')" 'next_line()
{
    :
}'
    "$probe" --list >"$work/out" 2>"$work/err" || broken "--list failed: $(cat "$work/err")"
    printf '%s\n' plain spaced apart tabbed next-line | cmp -s - "$work/out" ||
        broken "--list did not find each case, in order: $(cat "$work/out")"
    # A case the list cannot find, defined where the shell runs it, is named
    # (and this script's own list of cases, reading its words, does not see it).
    hidden=hidden
    printf 'eval "case_%s() { :; }"\n' "$hidden" >>"$work/tests/probe_test.sh"
    ran 1 "FAIL [probe]: the list of cases does not find: case_$hidden" "$probe" --list
    echo "--list: a case in any style the shell takes, and one it cannot find named"
}

# python_probe PYTHON CODE: a script that uses init.py, in the helpers' copy.
python_probe() {
    require "$1" python3
    make_probe
    printf 'import init\n%s\n' "$2" >"$work/tests/probe.py"
}

case_python_init() {
    python=$1
    python_probe "$python" 'def inner(how):
    getattr(init, how)("gdb is missing (Debian: gdb)")
import sys
inner(sys.argv[1])
print("went on")'
    ran 1 "FAIL [probe.py]: gdb is missing (Debian: gdb)" "$python" -E -S "$work/tests/probe.py" fail
    # The name it is handed, as CTest hands it; run by hand, its file's.
    ran 1 "FAIL [probe.handed]: gdb is missing (Debian: gdb)" \
        env INCREMENT_DEMO_TEST_NAME=probe.handed "$python" -E -S "$work/tests/probe.py" fail
    ran 77 "SKIP [probe.py]: gdb is missing (Debian: gdb)" \
        env -u INCREMENT_DEMO_NO_SKIP "$python" -E -S "$work/tests/probe.py" skip
    ran 1 "FAIL [probe.py]: cannot skip, as INCREMENT_DEMO_NO_SKIP=1: gdb is missing (Debian: gdb)" \
        env INCREMENT_DEMO_NO_SKIP=1 "$python" -E -S "$work/tests/probe.py" skip
    [ "$(cd "$work/tests" && "$python" -E -S -c 'import init; print(init.package_of("strace"))')" = strace ] ||
        broken "init.py's package_of does not find strace's package"
    echo "init.py: fail and skip as init.sh's"
}

# A source tree of documents for docs_test.py's names, whose HACKING.md ends with
# the lines on standard input, and a build of one cache entry and one test.
doc_fixture() {
    rm -rf "$work/source" "$work/build" "$work/project"
    mkdir -p "$work/source/tests" "$work/project" || exit 1
    # A build of one cache entry, one test and one target, configured.
    printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(probe NONE)' 'enable_testing()' \
        'set(INCREMENT_DEMO_LINK auto CACHE STRING "")' 'add_test(NAME cli.golden COMMAND true)' \
        'add_custom_target(update-documents)' >"$work/project/CMakeLists.txt"
    "$cmake" -S "$work/project" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >"$work/configured" 2>&1 ||
        broken "the probe's build does not configure: $(cat "$work/configured")"
    printf 'set -- "$INCREMENT_DEMO_NO_SKIP" -fstack-protector-strong --fast --slow\n' >"$work/source/tests/uses.sh"
    printf 'case $1 in --list) ;; esac\n' >"$work/source/tests/cases.sh"
    printf 'cmake cmake test the build\n' >"$work/source/tools.txt"
    printf '#!/bin/sh\necho "usage: launch [--update] [--only CONDITION]"\n' >"$work/build/launch"
    chmod +x "$work/build/launch"
    printf 'status_written 0\nstatus_write_error 1\n' >"$work/source/tests/expected_status.txt"
    for document in README BUILDING HACKING; do
        printf '# %s\n\nText with `cli.golden` in it.\n' "$document" >"$work/source/$document.md"
    done
    cat >>"$work/source/HACKING.md"
}

case_doc_names() {
    python=$1 cmake=$2
    require "$python" python3
    require "$cmake" cmake
    # Each line a document may hold, and whether docs_test.py must refuse it:
    # all in one HACKING.md, from its line 4 on, in one run.
    lines='good|`-DINCREMENT_DEMO_LINK=shared`, `-DCMAKE_BUILD_TYPE=Debug` and `-DCMAKE_CXX_FLAGS=-O2`.
good|`INCREMENT_DEMO_NO_SKIP=1`, which a test reads, and `cli.*` and `cli.golden`.
bad|`-DINCREMENT_DEMO_LINKS=shared`, an option of no build.
bad|First `-DINCREMENT_DEMO_LINK=shared`, then `-DINCREMENT_DEMO_BOGUS=ON`, on one line.
bad|`INCREMENT_DEMO_ONLY_HERE`, which only the documents name.
bad|`cli.goldne`, a test of no build.
bad|`cli.golden` is one; `cli.g*x` names none.
good|`-fstack-protector-strong`, which the project gives, and `cmake --build build --target update-documents`.
bad|`-fstack-protector-all`, a flag of nowhere.
bad|cmake --build build --target update-docs, a target of no build.
good|It exits 1, as the program promises, and skips with status 77.
bad|It exits 2, which no block shows.
good|`tests/cases.sh --list`, an option of a script that no block runs.
bad|`tests/cases.sh --lsit`, which that script has not.
good|## A section whose block shows a flag and an option
good|```console
good|$ c++ -fstack-clash-protection -c main.cpp && tests/uses.sh --fast
good|```
good|`-fstack-clash-protection` and `tests/uses.sh --fast`, as its block shows them.
bad|`tests/uses.sh --slow`, which the script has, but no block of this section runs.
good|## Another section
bad|`-fstack-clash-protection`, which only another section shows.
bad|`tests/uses.sh --fast`, which only another section runs.
good|```sh
good|cmake --build build --target update-documents
good|build/launch --update --only ci README.md .
bad|build/launch --upd README.md ., a prefix of an option, not the option
good|tests/uses.sh --slow
bad|tests/uses.sh --fsat
bad|tests/absent.sh
good|```'
    printf '%s\n' "$lines" | sed 's/^[a-z]*|//' | doc_fixture
    "$python" -I -S "$tests_dir/docs_test.py" names "$work/source" "$work/build" "$cmake" >"$work/out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || broken "docs_test.py took every line (status $status): $(cat "$work/out")"
    number=3
    printf '%s\n' "$lines" | while IFS='|' read -r verdict line; do
        number=$((number + 1))
        case $verdict in
        good) ! grep -q "^HACKING.md:$number: " "$work/out" || broken "docs_test.py refused '$line': $(cat "$work/out")" ;;
        bad) grep -q "^HACKING.md:$number: " "$work/out" || broken "docs_test.py took '$line': $(cat "$work/out")" ;;
        esac
    done || exit 1
    echo "docs_test.py names: each name, flag, option, target and status that the build does not define, or its section does not show, is refused"
}

# The helpers' copy with rows of its own and, for each case on standard
# input ("EXPECTED|ROW|NEEDS|COMMAND"), the row, a test script that needs
# NEEDS, and a block of the README that runs COMMAND.
tools_fixture() {
    make_probe
    # The real rows of libraries and data, each of which build_test.py gives
    # a file, as its DATA names them.
    "$python" -I -S -c 'import sys; sys.path.insert(0, sys.argv[1]); import build_test; print("\n".join(build_test.DATA))' \
        "$work/tests" >"$work/data" || exit 1
    while read -r data; do
        printf '%s %s library %s\n' "$data" "$(package_of "$data")" "$data"
    done <"$work/data" >"$work/tools.txt"
    # The rows that the copy of init.sh asks for itself.
    printf 'sh dash build the scripts\nsed sed test reading\ngrep grep test reading\nenv coreutils test env\n' \
        >>"$work/tools.txt"
    printf 'unshare util-linux test namespaces\nmount mount test namespaces\n' >>"$work/tools.txt"
    for document in README BUILDING HACKING; do
        printf '# %s\n' "$document" >"$work/$document.md"
    done
    n=0
    while IFS='|' read -r _ row needs command; do
        n=$((n + 1))
        printf '%s\n' "$row" >>"$work/tools.txt"
        printf '#!/bin/sh\nneeds="%s"\n' "$needs" >"$work/tests/x${n}_test.sh"
        printf '\n```console\n$ %s\n```\n' "$command" >>"$work/README.md"
    done
}

case_tools_rows() {
    python=$1
    require "$python" python3
    require dpkg-query
    require apt-cache
    # Rows, a script's needs and documents' commands that build_test.py takes.
    tools_fixture <<'CASES'
|cat coreutils test cat|sed grep|sed -n 1p README.md | grep -c . && env -i cat README.md
CASES
    "$python" -I -S "$work/tests/build_test.py" tools "$work" >"$work/out" 2>&1 ||
        broken "build_test.py tools refused good rows, needs and commands: $(cat "$work/out")"
    # Each case breaks one rule: all in one run, which must refuse each,
    # saying what it found.
    cases='asks for cat2,|cat coreutils test cat|sed grep cat2|grep -c . README.md
names grep for tac, which it does not bring|tac grep test tac|sed tac|tac README.md
README.md runs head,|cat coreutils test cat|sed|env -i head -n 1 README.md
README.md runs tail,|cat coreutils test cat|grep|echo "$(tail -n 1 README.md)"'
    printf '%s\n' "$cases" | tools_fixture
    "$python" -I -S "$work/tests/build_test.py" tools "$work" >"$work/out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || broken "build_test.py tools took rows, needs or commands it must refuse (status $status): $(cat "$work/out")"
    printf '%s\n' "$cases" | while IFS='|' read -r expected row needs command; do
        grep -qF -- "$expected" "$work/out" ||
            broken "build_test.py tools took '$row', '$needs', '$command': it did not say '$expected': $(cat "$work/out")"
    done || exit 1
    echo "build_test.py tools: a need or a document's command with no row, and a row whose package does not bring its tool, are refused"
}

run_case "$@"
