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
#   tmpdir               a TMPDIR that is missing: the cases list, and a case
#                        fails naming TMPDIR
#   list                 --list finds a case however the shell's grammar lets it be
#                        written, and fails naming one it cannot find
#   python-init PYTHON   init.py's fail and skip, as init.sh's, under the name it is
#                        handed, and its package_of
#   doc-names PYTHON CMAKE
#                        doc_names.py on small documents, each breaking one rule
#   tools-rows PYTHON    tools_test.py on small rows and documents, each
#                        breaking one rule
#   ci-results PYTHON    CI's .ci/results.py on small builds of its own, each
#                        breaking one of its checks, its count, and the
#                        workflow presets it reads as CI's rows
#   ci-checkout PYTHON   CI's check of the checkout after the rows, on a small
#                        checkout with what a test may leave in it
#   ci-lines PYTHON      CI's rows, as .ci/run --lines prints them: one for each
#                        workflow preset, machine and the packaging recipe
#   ci-rows PYTHON       CI's .ci/rows on rows made to fail, side by side, and
#                        its count on a row's results that hold a failed test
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
    cp "$tests_dir/init.sh" "$tests_dir/init.cfg" "$tests_dir/tools.sh" "$tests_dir/init.py" \
        "$tests_dir/doc_names.py" "$tests_dir/tools_test.py" "$work/tests/" &&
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

# A source tree of documents for doc_names.py, whose HACKING.md ends with
# the lines on standard input, and a build of one cache entry and one test.
doc_fixture() {
    rm -rf "$work/source" "$work/build"
    mkdir -p "$work/source/tests" "$work/build" || exit 1
    printf 'INCREMENT_DEMO_LINK:STRING=auto\nCMAKE_BUILD_TYPE:STRING=Release\n' >"$work/build/CMakeCache.txt"
    printf 'add_test([=[cli.golden]=] "/bin/true")\n' >"$work/build/CTestTestfile.cmake"
    printf 'set -- "$INCREMENT_DEMO_NO_SKIP"\n' >"$work/source/tests/uses.sh"
    for document in README BUILDING HACKING; do
        printf '# %s\n\nText with `cli.golden` in it.\n' "$document" >"$work/source/$document.md"
    done
    cat >>"$work/source/HACKING.md"
}

case_doc_names() {
    python=$1 cmake=$2
    require "$python" python3
    require "$cmake" cmake
    # Each line a document may hold, and whether doc_names.py must refuse it:
    # all in one HACKING.md, from its line 4 on, in one run.
    lines='good|`-DINCREMENT_DEMO_LINK=shared`, `-DCMAKE_BUILD_TYPE=Debug` and `-DCMAKE_CXX_FLAGS=-O2`.
good|`INCREMENT_DEMO_NO_SKIP=1`, which a test reads, and `cli.*` and `cli.golden`.
bad|`-DINCREMENT_DEMO_LINKS=shared`, an option of no build.
bad|First `-DINCREMENT_DEMO_LINK=shared`, then `-DINCREMENT_DEMO_BOGUS=ON`, on one line.
bad|`INCREMENT_DEMO_ONLY_HERE`, which only the documents name.
bad|`cli.goldne`, a test of no build.
bad|`cli.golden` is one; `cli.g*x` names none.'
    printf '%s\n' "$lines" | sed 's/^[a-z]*|//' | doc_fixture
    "$python" -I -S "$tests_dir/doc_names.py" "$work/source" "$work/build" "$cmake" >"$work/out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || broken "doc_names.py took every line (status $status): $(cat "$work/out")"
    number=3
    printf '%s\n' "$lines" | while IFS='|' read -r verdict line; do
        number=$((number + 1))
        case $verdict in
        good) ! grep -q "^HACKING.md:$number: " "$work/out" || broken "doc_names.py refused '$line': $(cat "$work/out")" ;;
        bad) grep -q "^HACKING.md:$number: " "$work/out" || broken "doc_names.py took '$line': $(cat "$work/out")" ;;
        esac
    done || exit 1
    echo "doc_names.py: each name that the build does not define is refused, wherever on its line"
}

# The helpers' copy with rows of its own and, for each case on standard
# input ("EXPECTED|ROW|NEEDS|COMMAND"), the row, a test script that needs
# NEEDS, and a block of the README that runs COMMAND.
tools_fixture() {
    make_probe
    # The real rows of libraries and data, each of which tools_test.py gives
    # a file, as its DATA names them.
    "$python" -I -S -c 'import sys; sys.path.insert(0, sys.argv[1]); import tools_test; print("\n".join(tools_test.DATA))' \
        "$work/tests" >"$work/data" || exit 1
    while read -r data; do
        printf '%s %s library %s\n' "$data" "$(package_of "$data")" "$data"
    done <"$work/data" >"$work/tests/tools.txt"
    printf 'sh dash build the scripts\nsed sed test reading\ngrep grep test reading\nenv coreutils test env\n' \
        >>"$work/tests/tools.txt"
    for document in README BUILDING HACKING; do
        printf '# %s\n' "$document" >"$work/$document.md"
    done
    n=0
    while IFS='|' read -r _ row needs command; do
        n=$((n + 1))
        printf '%s\n' "$row" >>"$work/tests/tools.txt"
        printf '#!/bin/sh\nneeds="%s"\n' "$needs" >"$work/tests/x${n}_test.sh"
        printf '\n```console\n$ %s\n```\n' "$command" >>"$work/README.md"
    done
}

case_tools_rows() {
    python=$1
    require "$python" python3
    require dpkg-query
    require apt-cache
    # Rows, a script's needs and documents' commands that tools_test.py takes.
    tools_fixture <<'CASES'
|cat coreutils test cat|sed grep|sed -n 1p README.md | grep -c . && env -i cat README.md
CASES
    "$python" -I -S "$work/tests/tools_test.py" "$work" >"$work/out" 2>&1 ||
        broken "tools_test.py refused good rows, needs and commands: $(cat "$work/out")"
    # Each case breaks one rule: all in one run, which must refuse each,
    # saying what it found.
    cases='asks for cat2,|cat coreutils test cat|sed grep cat2|grep -c . README.md
names grep for tac, which it does not bring|tac grep test tac|sed tac|tac README.md
README.md runs head,|cat coreutils test cat|sed|env -i head -n 1 README.md
README.md runs tail,|cat coreutils test cat|grep|echo "$(tail -n 1 README.md)"'
    printf '%s\n' "$cases" | tools_fixture
    "$python" -I -S "$work/tests/tools_test.py" "$work" >"$work/out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || broken "tools_test.py took rows, needs or commands it must refuse (status $status): $(cat "$work/out")"
    printf '%s\n' "$cases" | while IFS='|' read -r expected row needs command; do
        grep -qF -- "$expected" "$work/out" ||
            broken "tools_test.py took '$row', '$needs', '$command': it did not say '$expected': $(cat "$work/out")"
    done || exit 1
    echo "tools_test.py: a need or a document's command with no row, and a row whose package does not bring its tool, are refused"
}

# ci_build [DIR]: a build of CI's to read, in DIR ($work/ci by default):
# ctest's listing (from a stand-in ctest, DIR/ctest, which reads the listing
# of the build it is asked for), its JUnit results and
# configure's data, each test a line of standard input, "NAME LABEL STATUS
# [OUTPUT]" (STATUS passed, failed, skipped, or missing from the results);
# configure left out the kinds of the plain build alone.
ci_build() {
    build=${1:-$work/ci}
    rm -rf "$build" && mkdir -p "$build/tests" || exit 1
    printf 'docs.*\tnot here\nrunner.*\tnot here\nhelpers.*\tnot here\n' >"$build/tests/tests-not-added.txt"
    : >"$build/tests/missing-tools.txt"
    listed='' cases=''
    while read -r name label status output; do
        listed="$listed${listed:+,}{\"name\": \"$name\", \"properties\": [{\"name\": \"LABELS\", \"value\": [\"$label\"]}]}"
        case $status in
        passed) cases="$cases<testcase name=\"$name\" status=\"run\"><system-out>$output</system-out></testcase>" ;;
        failed) cases="$cases<testcase name=\"$name\" status=\"fail\"><failure/></testcase>" ;;
        skipped) cases="$cases<testcase name=\"$name\" status=\"notrun\"><skipped/><system-out>$output</system-out></testcase>" ;;
        esac
    done
    printf '{"tests": [%s]}\n' "$listed" >"$build/listing.json"
    printf '<testsuite>%s</testsuite>\n' "$cases" >"$build/junit.xml"
    # As results.py runs it: ctest --test-dir DIR --show-only=json-v1.
    printf '#!/bin/sh\ncat "$2/listing.json"\n' >"$build/ctest" && chmod +x "$build/ctest" || exit 1
}

# A test of each kind CI asks every build for, each of which passed.
every_kind='unit.case unit passed
cli.golden cli passed
binary.link binary passed
manual.page manual passed
build.tools build passed
install.prefix install passed'

# results ARGS...: .ci/results.py, its status, and what it printed in $work/out.
results() {
    "$python" -I -S "$tests_dir/../.ci/results.py" "$@" >"$work/out" 2>&1
}

# kept ARGS... and refused TEXT ARGS...: results.py's check of the build
# above takes it, or refuses it saying TEXT.
kept() {
    results check row "$work/ci" --ctest "$work/ci/ctest" "$@" ||
        broken "results.py refused a build that keeps its rules ($*): $(cat "$work/out")"
}

refused() {
    expected=$1
    shift
    results check row "$work/ci" --ctest "$work/ci/ctest" "$@" &&
        broken "results.py took a build it must refuse, as $expected ($*)"
    grep -qF -- "$expected" "$work/out" || broken "results.py did not say '$expected': $(cat "$work/out")"
}

case_ci_results() {
    python=$1
    require "$python" python3
    printf '%s\n' "$every_kind" | ci_build
    kept --must-run cli.golden --must-run build.tools
    # Each test that a --must-run names must have run, however many are given.
    refused "row did not run docs.README" --must-run docs.README --must-run cli.golden
    # A test that must pass here did.
    kept --must-pass cli.golden
    printf '%s\n' "$every_kind" | sed '/^cli.golden /s/passed$/skipped/' | ci_build
    refused "cli.golden did not pass, as it must here: skipped" --must-pass cli.golden
    printf '%s\n' "$every_kind" | ci_build
    # A kind that configure did not leave out must have tests.
    : >"$work/ci/tests/tests-not-added.txt"
    refused "no test is labelled docs"
    # Every registered test ran.
    printf '%s\n' "$every_kind" | sed '/^cli.golden /s/passed$/missing/' | ci_build
    refused "not run: cli.golden"
    # A test that says it skips is reported skipped.
    printf '%s\ncli.extra cli passed SKIP [cli.extra]: gdb is missing\n' "$every_kind" | ci_build
    refused "cli.extra says it skips, and is reported passed"
    # What a row's own data asks, each kept by a build that holds it and
    # refused by one that breaks it: "OPTIONS | TEXT REFUSED", of a build with
    # a test that skips saying gdb is missing, where configure named gdb as
    # missing, and a machine with no tools, whose table of tools is this.
    printf '%s\ncli.skips cli skipped SKIP [cli.skips]: gdb is missing (Debian: gdb)\n' "$every_kind" | ci_build
    mkdir "$work/no-tools" || exit 1
    printf '# tool package needed-by for\ngdb gdb test debugging\n\nawk mawk test reading\nc++ g++ build the build\n' \
        >"$work/tools.txt"
    printf 'gdb\tgdb\n' >"$work/ci/tests/missing-tools.txt"
    # The options are words, and their patterns no file names.
    set -f
    while IFS='|' read -r options refusal; do
        # shellcheck disable=SC2086
        refused "$refusal" $options
    done <<CASES || exit 1
--misses-all-but $work/no-tools --tools $work/tools.txt|configure does not name awk (Debian: mawk) as missing
--misses-nothing|row misses tools:
--every-skip-says awk|cli.skips skips, and does not say 'awk'
--skips-saying cli.golden gdb|cli.golden is not skipped saying 'gdb'
--may-leave-out docs.* runner.*|row leaves out helpers.*
CASES
    set +f
    kept --every-skip-says "gdb is missing (Debian: gdb)" --skips-saying cli.skips gdb --some-skip \
        --may-leave-out docs.\* runner.\* helpers.\*
    printf 'gdb\tgdb\nawk\tmawk\n' >"$work/ci/tests/missing-tools.txt"
    kept --misses-all-but "$work/no-tools" --tools "$work/tools.txt"
    printf '%s\n' "$every_kind" | ci_build
    refused "row: no test skips" --some-skip
    # The same tests as another build, but the warnings probe's mode, which
    # its test is named for.
    printf '%s\nbuild.warnings.kept build passed\n' "$every_kind" | ci_build "$work/other"
    printf '%s\nbuild.warnings.errors build passed\n' "$every_kind" | ci_build
    kept --same-tests-as "$work/other" --ctest "$work/ci/ctest"
    printf '%s\nbuild.warnings.errors build passed\ncli.extra cli passed\n' "$every_kind" | ci_build
    refused "row has other tests than $work/other: cli.extra" --same-tests-as "$work/other"
    # A row's preset run under a locale this machine lacks.
    printf '{"version": 6, "configurePresets": [{"name": "row", "environment": {"LC_ALL": "xx_XX.UTF-8"}}]}\n' \
        >"$work/presets.json"
    refused "row runs under xx_XX.UTF-8, which this machine does not have" --presets "$work/presets.json"
    # The count: a skipped test is not a passed one, and a failed test fails it.
    printf '%s\ncli.skips cli skipped SKIP [cli.skips]: gdb is missing\n' "$every_kind" | ci_build
    results count "$work/ci" || broken "results.py's count failed where no test did: $(cat "$work/out")"
    grep -qx 'CI: 6 passed, 0 failed, 1 skipped' "$work/out" || broken "results.py counted: $(cat "$work/out")"
    printf '%s\ncli.fails cli failed\n' "$every_kind" | ci_build
    results count "$work/ci" && broken "results.py's count passed with a failed test: $(cat "$work/out")"
    grep -qx 'CI: 6 passed, 1 failed, 0 skipped' "$work/out" || broken "results.py counted: $(cat "$work/out")"
    # CI's rows: every workflow preset, read from the presets' JSON.
    printf '{"version": 6, "configurePresets": [{"name": "c"}],\n "workflowPresets": [{"name": "one"},\n  {"name": "two"}]}\n' \
        >"$work/presets.json"
    results presets "$work/presets.json" || broken "results.py cannot read the presets: $(cat "$work/out")"
    printf 'one\ntwo\n' | cmp -s - "$work/out" || broken "results.py read the workflow presets as: $(cat "$work/out")"
    # The locales CI makes: those the presets' environments set, inherited too.
    printf '{"version": 6, "configurePresets": [{"name": "tr", "environment": {"LC_ALL": "tr_TR.UTF-8"}},\n %s\n %s]}\n' \
        '{"name": "child", "inherits": ["tr"], "environment": {"LANG": "de_DE.UTF-8"}},' '{"name": "plain"}' >"$work/presets.json"
    results locales "$work/presets.json" child plain || broken "results.py cannot read the presets' locales: $(cat "$work/out")"
    printf 'tr_TR.UTF-8\nde_DE.UTF-8\n' | cmp -s - "$work/out" || broken "results.py read the presets' locales as: $(cat "$work/out")"
    echo "results.py: each check refuses the build that breaks it, the count fails on a failed test, and the rows are the workflow presets, with their locales"
}

case_ci_checkout() {
    python=$1
    require "$python" python3
    require git
    # A checkout of its own, which ignores build directories and Python's
    # caches as the project's does, after two rows: one built in it, one
    # outside it.
    source=$work/source
    mkdir -p "$source/tests" "$source/build" "$work/elsewhere" || exit 1
    printf '/build*/\n__pycache__/\n' >"$source/.gitignore" && : >"$source/tests/a_test.sh" &&
        : >"$source/build/CMakeCache.txt" || exit 1
    git -C "$source" init -q && git -C "$source" add . &&
        git -C "$source" -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -q --no-verify -m t || exit 1
    results checkout "$source" build "$work/elsewhere" || broken "results.py refused a clean checkout: $(cat "$work/out")"
    # What a test may leave there, each refused: "MADE | TEXT REFUSED".
    while IFS='|' read -r made refusal; do
        (cd "$source" && sh -c "$made") || exit 1
        results checkout "$source" build "$work/elsewhere" && broken "results.py took a checkout where a test ran '$made'"
        grep -qF -- "$refusal" "$work/out" || broken "results.py did not say '$refusal': $(cat "$work/out")"
        git -C "$source" clean -qfdx -e build/ && rm -f "$source/build/install_manifest.txt" &&
            git -C "$source" checkout -q . || exit 1
    done <<CASES || exit 1
mkdir tests/__pycache__ && : >tests/__pycache__/init.pyc|more: !! tests/__pycache__/
: >left-behind|more: ?? left-behind
echo changed >tests/a_test.sh|more:  M tests/a_test.sh
: >build/install_manifest.txt|the tests left build/install_manifest.txt
CASES
    # A build whose row installs it holds its list; a row's build that is
    # not there is missed.
    : >"$source/build/install_manifest.txt"
    results checkout "$source" build --installed build || broken "results.py refused an installed build's list: $(cat "$work/out")"
    rm "$source/build/install_manifest.txt" || exit 1
    results checkout "$source" build build-gone && broken "results.py took a checkout without a row's build"
    grep -qF 'missing: !! build-gone/' "$work/out" || broken "results.py did not name the build that is missing: $(cat "$work/out")"
    echo "results.py checkout: the rows' build directories and nothing more, ignored or not, and no install's list but an install's"
}

case_ci_lines() {
    python=$1
    require "$python" python3
    require bash
    source_dir=$(cd "$tests_dir/.." && pwd)
    bash "$source_dir/.ci/run" --lines >"$work/lines" 2>"$work/err" ||
        broken ".ci/run --lines failed: $(cat "$work/err")"
    [ ! -s "$work/err" ] || broken ".ci/run --lines said: $(cat "$work/err")"
    # A row for each workflow preset, each machine, and BUILDING.md's
    # packaging recipe, and no more; each line as a contributor reruns it.
    "$python" -I -S "$source_dir/.ci/results.py" presets "$source_dir/CMakePresets.json" >"$work/presets" &&
        bash "$source_dir/.ci/machine" --list >"$work/machines" || exit 1
    {
        sed 's/.*/ cmake --workflow --preset & --fresh/' "$work/presets"
        sed 's|.*| .ci/machine &|' "$work/machines"
        echo " transcript/transcript.py --in-place --only packaging BUILDING.md ."
    } >"$work/ends"
    [ "$(wc -l <"$work/lines")" -eq "$(wc -l <"$work/ends")" ] ||
        broken "CI has $(wc -l <"$work/lines") rows, not one for each of these: $(cat "$work/ends")"
    while read -r end; do
        grep -qF -- " $end" "$work/lines" || broken "CI has no row whose line ends '$end': $(cat "$work/lines")"
    done <"$work/ends" || exit 1
    # Each line names what CI gives every row, so that it reruns as CI ran it.
    ! grep -vF 'INCREMENT_DEMO_NO_SKIP=1 INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1 LC_ALL=C ' "$work/lines" ||
        broken "these lines of CI's do not name what CI gives a row"
    echo ".ci/run --lines: a row for each workflow preset, machine and the packaging recipe, each its rerun line"
}

# ci_row NAME LINE: a row of CI's table in $work/table, whose build,
# $work/rows/NAME, ci_build makes from the tests on standard input; its
# results are kept aside, for LINE to put in place with $ready, as a row's
# ctest writes them afresh; its checks read the build's stand-in ctest.
ci_row() {
    ci_build "$work/rows/$1"
    mv "$work/rows/$1/junit.xml" "$work/rows/$1/junit.ready" || exit 1
    printf '%s\t%s\t%s\t--ctest\t%s\n' "$1" "$work/rows/$1" "$2" "$work/rows/$1/ctest" >>"$work/table"
}
ready() {
    echo "cp $work/rows/$1/junit.ready $work/rows/$1/junit.xml"
}

case_ci_rows() {
    python=$1
    require "$python" python3
    rows="$tests_dir/../.ci/rows"
    # Six rows, two at a time: two that pass, and one each that fails at its
    # last command, is killed, writes no results, and leaves a file in TMPDIR.
    : >"$work/table"
    for name in passes passes-too; do
        printf '%s\n' "$every_kind" | ci_row "$name" "echo '\$ make' && $(ready "$name")"
    done
    printf '%s\n' "$every_kind" | ci_row fails-last "$(ready fails-last) && echo '\$ last' && false"
    printf '%s\n' "$every_kind" | ci_row killed "$(ready killed) && echo '\$ doomed' && kill -KILL \$\$"
    printf '%s\n' "$every_kind" | ci_row no-results "echo '\$ nothing'"
    printf '%s\n' "$every_kind" | ci_row leaves-tmp "$(ready leaves-tmp) && touch \"\$TMPDIR/left\""
    "$rows" --python "$python" --at-once 2 "$work/table" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || broken ".ci/rows exited with $status where rows failed: $(cat "$work/out" "$work/err")"
    cut -f 1 "$work/table" | while read -r name; do
        grep -q "^== row $name: ended with status " "$work/out" || broken ".ci/rows did not end row $name: $(cat "$work/out")"
    done || exit 1
    for name in passes passes-too; do
        grep -qxF "to rerun row $name: echo '\$ make' && $(ready "$name")" "$work/out" ||
            broken ".ci/rows did not pass row $name: $(cat "$work/out" "$work/err")"
    done
    {
        echo "CI: row fails-last failed at '\$ last'; to rerun it: $(ready fails-last) && echo '\$ last' && false"
        echo "CI: row killed failed at '\$ doomed'; to rerun it: $(ready killed) && echo '\$ doomed' && kill -KILL \$\$"
        echo "CI: row no-results failed at 'the checks of its tests'; to rerun it: echo '\$ nothing'"
        echo "CI: row leaves-tmp failed at 'the checks of its tests'; to rerun it: $(ready leaves-tmp) && touch \"\$TMPDIR/left\""
    } | sort >"$work/expected"
    tail -n 4 "$work/err" | sort | cmp -s "$work/expected" - ||
        broken ".ci/rows ended without naming each failed row, its step and its line: $(diff "$work/expected" "$work/err")"
    grep -qF 'CI: leaves-tmp: the tests left files in TMPDIR: left' "$work/out" ||
        broken ".ci/rows did not name the file left in TMPDIR: $(cat "$work/out")"
    # The count: over the rows that wrote results, failing where one holds a
    # failed test, whatever the row's status said.
    : >"$work/table"
    printf '%s\n' "$every_kind" | ci_row passes true
    printf '%s\ncli.fails cli failed\n' "$every_kind" | ci_row hides-failure true
    printf '%s\n' "$every_kind" | ci_row no-results true
    for name in passes hides-failure; do
        sh -c "$(ready "$name")" || exit 1
    done
    "$rows" --python "$python" --count "$work/table" >"$work/out" 2>&1 &&
        broken ".ci/rows --count passed with a failed test: $(cat "$work/out")"
    grep -qx 'CI: 12 passed, 1 failed, 0 skipped' "$work/out" || broken ".ci/rows counted: $(cat "$work/out")"
    echo ".ci/rows: each row that fails is named, with its step and line; every row ends; the count fails on a failed test"
}

run_case "$@"
