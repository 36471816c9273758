#!/bin/sh
# Holds the transcript runner to its fixtures.
#
# usage: runner_test.sh CASE ARGS
#   fixture PYTHON TRANSCRIPT FIXTURE
#       TRANSCRIPT (the runner) on the document FIXTURE, which shows a rule
#       just kept and just broken, prints FIXTURE's .out beside it, byte for
#       byte, and with the same exit status (a last line [N] where it is not
#       0); where a .updated is beside it too, --update makes FIXTURE that
#       file, keeping its mode; where a .args is, its words are the runner's
#       arguments, and where a .features is, its words are what the build is
#       (else GCC 12 and CMake 3.25); a .printed is beside the document, for
#       the arguments to name. Either way the fixture's directory holds
#       what it held, and nothing more. The runner is given input of its own,
#       which no command may read, and a TMPDIR on another filesystem where
#       there is one (/dev/shm), where an update must not put its file.
#   reader-file PYTHON TRANSCRIPT
#       in place, a file of a diff block's name that the reader has is left
#       as it is: with other bytes the run stops before any command runs,
#       where a command that runs names it, and goes on where none does; with
#       the block's bytes it is kept; and one the runner wrote is removed
#   stopped PYTHON TRANSCRIPT
#       in place, a run stopped by SIGTERM or SIGINT while a command runs
#       ends the command and what it started, removes the diff's file it
#       wrote, and then dies of that signal
#   edited PYTHON TRANSCRIPT
#       a document edited while --update runs its commands is not written
#       over: the update says so and fails, and the edit stands
#   no-patch PYTHON TRANSCRIPT
#       without patch, a diff block that does not apply is not checked: the
#       test skips, naming patch's package, and does not pass
#   scratch PYTHON TRANSCRIPT
#       --scratch DIR: the run's HOME and TMPDIR are in DIR, and it leaves
#       nothing of its own there
#   untracked PYTHON TRANSCRIPT
#       in a git checkout, the copy holds the files git holds (whatever a
#       hook's GIT_DIR says), as the work tree has them: a reader's own
#       files, a diff's file among them, neither reach the commands nor fail
#       the run, and are left as they are; without git, the copy holds every
#       file but the build directories, and a diff's file is the block's
#   mended PYTHON TRANSCRIPT
#       where the file that a diff and an excerpt show has changed, the
#       check fails before any command runs and names the command that
#       mends it; that command, run as printed, brings the diff up to date
#       (the same change, its context as the file stands now), writes in the
#       excerpts and the output, and the check then passes; a diff whose
#       change no longer applies is left as it is, and the update fails
#   hardened-tmp PYTHON TRANSCRIPT
#       with /tmp mounted noexec, or read-only, and a TMPDIR where programs
#       run, the commands run their programs from a copy in TMPDIR; with no
#       TMPDIR, in the build's scratch; and the run says where it ran; where
#       /tmp cannot be remounted (a user that cannot make a mount namespace),
#       the case skips
#        runner_test.sh --list

# The tests' helpers, beside the program's tests.
tests_dir=$(cd "$(dirname "$0")/../tests" && pwd)
# shellcheck source=tests/init.sh
. "$tests_dir/init.sh"
needs="cmp diff grep sed"

# The tools the fixtures' commands use, and no others, in a directory for
# PATH: a fixture's other commands are missing, as on a machine without them.
# c++ is a stub, found elsewhere than Debian has it. What the build is comes
# from the features file, not from the tools on PATH.
runner_path() {
    mkdir "$work/bin" || exit 1
    tools="sh cat env true cut sort ls sleep $*"
    # The programs found, linked in one go; a builtin has no path.
    set --
    for tool in $tools; do
        found=$(command -v "$tool") || skip "$tool is missing (Debian: $(package_of "$tool" || echo coreutils))"
        case $found in /*) set -- "$@" "$found" ;; esac
    done
    ln -s "$@" "$work/bin/" || exit 1
    printf '#!/bin/sh\n' >"$work/bin/c++" && chmod +x "$work/bin/c++" || exit 1
}

# program_on_path NAME: the first program NAME on PATH, a file rather than
# the shell's builtin that `command -v` finds first.
program_on_path() {
    saved_ifs=$IFS
    IFS=:
    for directory in $PATH; do
        if [ -f "$directory/$1" ] && [ -x "$directory/$1" ]; then
            IFS=$saved_ifs
            printf '%s\n' "$directory/$1"
            return 0
        fi
    done
    IFS=$saved_ifs
    return 1
}

# run_runner DIRECTORY ARGS...: the runner, in DIRECTORY, on a PATH of the
# fixtures' tools, with what a user's shell may have set: none of it may
# reach a command. CTEST_PARALLEL_LEVEL and CMAKE_BUILD_PARALLEL_LEVEL are
# ones the runner passes on.
run_runner() {
    directory=$1
    shift
    # The tools' table, which the runner is handed as the tests are.
    handed_packages
    runner_tmp="$work/t m p"
    # A TMPDIR on another filesystem than the document's, where there is one.
    shm=
    if [ -d /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
        shm=$(mktemp -d -p /dev/shm 2>/dev/null) && runner_tmp="$shm/t m p" && scratch_elsewhere=$shm
    fi
    mkdir -p "$runner_tmp" "$work/scratch" || exit 1
    printf "the runner's own input\n" >"$work/input"
    # A module that shadows the standard library's, on PYTHONPATH: the runner,
    # run isolated, does not read it.
    mkdir -p "$work/pythonpath" || exit 1
    printf 'raise SystemExit("PYTHONPATH reached the runner")\n' >"$work/pythonpath/subprocess.py"
    [ -e "$work/features" ] || printf 'gcc gcc-12 cmake-3.25\n' >"$work/features"
    printf 'echo BASH_ENV was read\n' >"$work/startup"
    ci=
    [ -z "$fixture_no_skip" ] || ci=INCREMENT_DEMO_NO_SKIP=1
    [ -z "$fixture_verbose" ] || ci="$ci INCREMENT_DEMO_TRANSCRIPT_VERBOSE=1"
    # shellcheck disable=SC2086 # $ci is its words
    (cd "$directory" && env -u INCREMENT_DEMO_TRANSCRIPT_VERBOSE -u INCREMENT_DEMO_RUNNER \
        -u INCREMENT_DEMO_NO_SKIP $ci PATH="$work/bin" CTEST_PARALLEL_LEVEL=3 CMAKE_BUILD_PARALLEL_LEVEL=5 \
        TMPDIR="$runner_tmp" BASH_ENV="$work/startup" ENV="$work/startup" CDPATH=/ \
        LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 LANGUAGE=de:en COLUMNS=200 MANWIDTH=120 TERM=xterm-256color \
        CLICOLOR_FORCE=1 CMAKE_COLOR_DIAGNOSTICS=ON GCC_COLORS='error=01;31' CXX=clang++ CC=clang \
        CXXFLAGS=-O0 CFLAGS=-O0 CPPFLAGS=-DX LDFLAGS=-s DESTDIR=/nowhere MAKEFLAGS=-j9 \
        CMAKE_GENERATOR=Ninja CMAKE_BUILD_TYPE=Debug CMAKE_PREFIX_PATH=/opt VERBOSE=1 \
        CTEST_OUTPUT_ON_FAILURE=1 PAGER=less MANPAGER=less MANOPT=-a GDBHISTFILE=/nowhere \
        DEB_BUILD_OPTIONS=noopt POSIXLY_CORRECT=1 PYTHONPATH="$work/pythonpath" \
        INCREMENT_DEMO_TEST_NAME=fixture INCREMENT_DEMO_PACKAGES="$packages" \
        "$python" -I -S "$transcript" --features "$work/features" --scratch "$work/scratch" "$@" . <"$work/input")
    ran=$?
    [ -z "$shm" ] || rm -rf "$shm"
    scratch_elsewhere=
    [ -z "$(ls -A "$work/scratch")" ] || fail "the runner left its scratch directory: $(ls -A "$work/scratch")"
    return "$ran"
}

# The files in DIRECTORY, a line each: its checksum, size and name.
listing() {
    (cd "$1" && for name in * .[!.]*; do [ ! -e "$name" ] || cksum "$name"; done)
}

# shellcheck disable=SC2086 # $arguments is split into its words on purpose
case_fixture() {
    python=$1 transcript=$2 fixture=$3
    require "$python" python3
    rule=$(basename "$fixture" .md)
    # A diff block is checked with patch; a trace-* fixture's commands have
    # a strace that can trace.
    case $rule in
    trace-*)
        require strace
        strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
        runner_path strace
        # The program strace traces to see whether it can, which the shell's
        # own true is not.
        found=$(program_on_path true) || skip "true is missing (Debian: coreutils)"
        ln -sf "$found" "$work/bin/true" || exit 1
        ;;
    *) if grep -q '^```diff ' "$fixture"; then runner_path patch; else runner_path; fi ;;
    esac
    # Arguments of the runner's own, where the rule needs them, as words.
    arguments=
    [ ! -e "${fixture%.md}.args" ] || arguments=$(cat "${fixture%.md}.args")
    [ ! -e "${fixture%.md}.features" ] || cp "${fixture%.md}.features" "$work/features" || exit 1
    mkdir "$work/fixture" || exit 1
    cp "$fixture" "$work/fixture/" && chmod 0644 "$work/fixture/$rule.md" || exit 1
    [ ! -e "${fixture%.md}.printed" ] || cp "${fixture%.md}.printed" "$work/fixture/" || exit 1
    listing "$work/fixture" >"$work/before"
    # A fixture named no-skip-* is run as in CI, where nothing may be skipped;
    # one named verbose-*, with CI's longer report.
    fixture_no_skip='' fixture_verbose=''
    case $rule in no-skip-*) fixture_no_skip=1 ;; verbose-*) fixture_verbose=1 ;; esac
    run_runner "$work/fixture" $arguments "$rule.md" >"$work/report" 2>&1
    status=$?
    [ "$status" -eq 0 ] || echo "[$status]" >>"$work/report"
    diff -u --label "${fixture%.md}.out" --label "what it printed" "${fixture%.md}.out" "$work/report" ||
        fail "the runner's report on $rule.md is not ${fixture%.md}.out"
    listing "$work/fixture" >"$work/after"
    diff -u --label "before" --label "after" "$work/before" "$work/after" ||
        fail "the runner left the fixture's directory otherwise than it found it"
    if [ -e "${fixture%.md}.updated" ]; then
        run_runner "$work/fixture" --update $arguments "$rule.md" >"$work/update" 2>&1
        updating=$?
        diff -u --label "${fixture%.md}.updated" --label "$rule.md updated" \
            "${fixture%.md}.updated" "$work/fixture/$rule.md" ||
            fail "--update does not make $rule.md ${fixture%.md}.updated"
        [ "$(stat -c %a "$work/fixture/$rule.md")" = 644 ] ||
            fail "--update left $rule.md at mode $(stat -c %a "$work/fixture/$rule.md"), not 644"
        # The update ends as a check of what it wrote does: the one above,
        # where it wrote nothing.
        checked=$status
        if ! cmp -s "$fixture" "$work/fixture/$rule.md"; then
            run_runner "$work/fixture" $arguments "$rule.md" >"$work/report" 2>&1
            checked=$?
        fi
        [ "$updating" -eq "$checked" ] ||
            fail "--update exited with $updating, and a check of what it wrote with $checked: $(cat "$work/update")"
    fi
}

# in_checkout PYTHON TRANSCRIPT [TOOL...]: how a case of a checkout of its
# own starts: the runner's interpreter, the fixtures' PATH (with TOOLs), no
# CI settings, and the empty checkout.
in_checkout() {
    python=$1 transcript=$2
    shift 2
    require "$python" python3
    runner_path "$@"
    fixture_no_skip='' fixture_verbose=''
    mkdir "$work/checkout" || exit 1
}

case_reader_file() {
    in_checkout "$@"
    cat >"$work/checkout/doc.md" <<'EOF'
```diff keep.diff
the block's bytes
```

```diff other.diff
the bytes of a block that no command names
```

```console
$ cat keep.diff
the block's bytes
```
EOF
    # A reader's file that no command names: left as it is, and no reason to stop.
    printf "the reader's other\n" >"$work/checkout/other.diff"
    cp "$work/checkout/other.diff" "$work/other"
    # Other bytes: the run stops before any command runs, and says why.
    printf "the reader's own\n" >"$work/checkout/keep.diff"
    cp "$work/checkout/keep.diff" "$work/own"
    run_runner "$work/checkout" --in-place doc.md >"$work/report" 2>&1 &&
        fail "the runner ran over a reader's keep.diff: $(cat "$work/report")"
    cmp -s "$work/own" "$work/checkout/keep.diff" || fail "the reader's keep.diff was changed"
    grep -q '^\$ ' "$work/report" && fail "a command ran before the reader's file was seen: $(cat "$work/report")"
    grep -q 'the runner would write keep.diff at ' "$work/report" || fail "the runner did not say why: $(cat "$work/report")"
    # The block's own bytes: used, and kept, as the runner did not write it.
    printf "the block's bytes\n" >"$work/checkout/keep.diff"
    run_runner "$work/checkout" --in-place doc.md >"$work/report" 2>&1 ||
        fail "the runner failed: $(cat "$work/report")"
    [ -e "$work/checkout/keep.diff" ] || fail "the runner removed a keep.diff it did not write"
    # None: written for the commands, and removed at the end.
    rm "$work/checkout/keep.diff"
    run_runner "$work/checkout" --in-place doc.md >"$work/report" 2>&1 ||
        fail "the runner failed: $(cat "$work/report")"
    [ ! -e "$work/checkout/keep.diff" ] || fail "the runner left the keep.diff it wrote"
    cmp -s "$work/other" "$work/checkout/other.diff" || fail "the runner changed the reader's other.diff"
}

case_stopped() {
    in_checkout "$@"
    cat >"$work/checkout/doc.md" <<'DOCUMENT'
```diff written.diff
the block's bytes
```

```console
$ cat written.diff && sh -c 'echo $$ >started.pid && exec sleep 30'
the block's bytes
```
DOCUMENT
    mkdir "$work/scratch" || exit 1
    handed_packages
    for signal in TERM INT; do
        # The runner itself, whose process is the one stopped, under a parent
        # that says how it ended: -N where the signal N ended it, as a shell's
        # 128 + N cannot tell from exit(128 + N).
        rm -f "$work/pid"
        (cd "$work/checkout" && exec "$python" -I -S -c 'import subprocess, sys
runner = subprocess.Popen(sys.argv[2:])
open(sys.argv[1], "w").write(str(runner.pid))
print("ended:", runner.wait())' "$work/pid" env -i PATH="$work/bin" INCREMENT_DEMO_PACKAGES="$packages" \
            "$python" -I -S "$transcript" --scratch "$work/scratch" --in-place doc.md .) >"$work/report-$signal" 2>&1 &
        parent=$!
        # Stopped once its command runs, after it wrote the diff's file.
        tries=0
        until grep -q '^\$ cat written.diff' "$work/report-$signal"; do
            tries=$((tries + 1))
            [ "$tries" -lt 100 ] || { kill "$parent"; fail "the command did not start: $(cat "$work/report-$signal")"; }
            sleep 0.1
        done
        [ -e "$work/checkout/written.diff" ] || fail "the runner did not write written.diff"
        kill -s "$signal" "$(cat "$work/pid")"
        wait "$parent"
        case $signal in TERM) expected=-15 ;; *) expected=-2 ;; esac
        grep -qx "ended: $expected" "$work/report-$signal" ||
            fail "stopped by SIG$signal, the runner did not die of it: $(cat "$work/report-$signal")"
        # What the command started is ended with it.
        started=$(cat "$work/checkout/started.pid" 2>/dev/null) || fail "the command did not start its own"
        # Gone, or a zombie that no parent has reaped yet, but not running.
        state=$(sed -n 's/^[0-9]* ([^)]*) \([A-Z]\).*/\1/p' "/proc/$started/stat" 2>/dev/null)
        case $state in '' | Z | X) ;; *) kill "$started"; fail "stopped by SIG$signal, the runner left running ($state) what its command started" ;; esac
        rm -f "$work/checkout/started.pid"
        [ ! -e "$work/checkout/written.diff" ] || fail "stopped by SIG$signal, the runner left the written.diff it wrote"
        [ -z "$(ls -A "$work/scratch")" ] || fail "stopped by SIG$signal, the runner left its scratch directory"
    done
}

case_edited() {
    in_checkout "$@"
    # In place, its command edits the document itself, as a reader might
    # while a long update runs.
    cat >"$work/checkout/doc.md" <<'DOCUMENT'
```console
$ printf 'an edit\n' >>doc.md && echo printed
shown
```
DOCUMENT
    handed_packages
    (cd "$work/checkout" && env -i PATH="$work/bin" INCREMENT_DEMO_PACKAGES="$packages" \
        "$python" -I -S "$transcript" --scratch "$work/checkout/.." --update --in-place doc.md .) >"$work/report" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "an update over an edited document exited with $status: $(cat "$work/report")"
    grep -qx 'FAIL \[doc.md\]: doc.md changed while its commands ran: not updated' "$work/report" ||
        fail "an update over an edited document did not say so: $(cat "$work/report")"
    if [ "$(sed -n '$p' "$work/checkout/doc.md")" != "an edit" ] || ! grep -qx shown "$work/checkout/doc.md"; then
        fail "the update wrote over the edited document: $(cat "$work/checkout/doc.md")"
    fi
}

case_no_patch() {
    in_checkout "$@"
    cat >"$work/checkout/doc.md" <<'DOCUMENT'
```diff stale.diff
--- a/doc.md
+++ b/doc.md
@@ -1 +1 @@
-a line the document does not hold
+another
```
DOCUMENT
    handed_packages
    (cd "$work/checkout" && env -i PATH="$work/bin" INCREMENT_DEMO_PACKAGES="$packages" \
        "$python" -I -S "$transcript" --scratch "$work/checkout/.." doc.md .) >"$work/report" 2>&1
    status=$?
    [ "$status" -eq 77 ] || fail "without patch, a diff that does not apply ended with $status, not 77: $(cat "$work/report")"
    grep -q 'not run, as patch is missing (Debian: patch)' "$work/report" ||
        fail "without patch, the run did not name it: $(cat "$work/report")"
}

case_scratch() {
    in_checkout "$@"
    # HOME is DIR/transcript.*/home: the command marks DIR, two levels up.
    # shellcheck disable=SC2016 # the command's own $HOME
    printf '```console\n$ : >"$HOME/../../marked"\n```\n' >"$work/checkout/doc.md"
    mkdir "$work/elsewhere" || exit 1
    handed_packages
    (cd "$work/checkout" && env -i PATH="$work/bin" INCREMENT_DEMO_PACKAGES="$packages" \
        "$python" -I -S "$transcript" --scratch "$work/elsewhere" doc.md .) >"$work/report" 2>&1 ||
        fail "the run with --scratch failed: $(cat "$work/report")"
    [ -e "$work/elsewhere/marked" ] || fail "the run's HOME was not in --scratch's directory: $(cat "$work/report")"
    [ "$(ls -A "$work/elsewhere")" = marked ] || fail "the run left in --scratch's directory: $(ls -A "$work/elsewhere")"
}

case_untracked() {
    require git
    in_checkout "$@" git
    cat >"$work/checkout/doc.md" <<'DOCUMENT'
```diff keep.diff
the block's bytes
```

```console
$ cat keep.diff
the block's bytes
```

```console only=git
$ ls
doc.md
keep.diff
tracked.txt
```

```console only=nogit
$ ls
doc.md
keep.diff
notes.txt
tracked.txt
```
DOCUMENT
    printf 'as the work tree has it\n' >"$work/checkout/tracked.txt"
    (cd "$work/checkout" && git init -q && git add doc.md tracked.txt) || fail "git cannot make a checkout here"
    # A learner's own files: a diff of the block's name with their own
    # edit, and their notes.
    printf "the learner's own edit\n" >"$work/checkout/keep.diff"
    printf "the learner's notes\n" >"$work/checkout/notes.txt"
    # Their builds, which a copy without git leaves out too.
    mkdir -p "$work/checkout/build/x" "$work/checkout/build-debug/x" || exit 1
    listing "$work/checkout" >"$work/before"
    # A git hook's GIT_DIR and GIT_INDEX_FILE, which name another checkout's.
    mkdir "$work/other" || exit 1
    (cd "$work/other" && git init -q && : >other.txt && git add other.txt) || fail "git cannot make a second checkout here"
    GIT_DIR=$work/other/.git GIT_INDEX_FILE=$work/other/.git/index
    export GIT_DIR GIT_INDEX_FILE
    run_runner "$work/checkout" --with git doc.md >"$work/report" 2>&1 ||
        fail "a learner's own files, or a hook's git settings, failed the run: $(cat "$work/report")"
    unset GIT_DIR GIT_INDEX_FILE
    # Without git, the copy holds every file but the builds', and the diff's
    # is the block's.
    rm "$work/bin/git" || exit 1
    run_runner "$work/checkout" --with nogit doc.md >"$work/report" 2>&1 ||
        fail "without git, a learner's own files failed the run: $(cat "$work/report")"
    listing "$work/checkout" >"$work/after"
    diff -u --label before --label after "$work/before" "$work/after" ||
        fail "the run changed the learner's files"
}

case_mended() {
    in_checkout "$@" patch
    # The document as it was written, when the file's second line was "two
    # at 0x10": a number that an excerpt, unlike a command's output, shows
    # as the file has it.
    cat >"$work/checkout/doc.md" <<'DOCUMENT'
```diff from=change.diff
--- a/numbers.txt
+++ b/numbers.txt
@@ -2,3 +2,3 @@
 two at 0x10
-three
+THREE
 four
```

```text from=numbers.txt
one
two at 0x10
...
```

```console
$ patch -p1 < change.diff && cat numbers.txt
patching file numbers.txt
one
two at 0x10
THREE
four
five
```
DOCUMENT
    # The diff file, as the excerpt shows it: the block's lines.
    # shellcheck disable=SC2016 # a fence, not an expansion
    sed -n '/^```diff/,/^```$/p' "$work/checkout/doc.md" | sed '1d;$d' >"$work/checkout/change.diff"
    # Since then, that line changed, as a label in a program's source does.
    printf 'one\ndeux at 0x20\nthree\nfour\nfive\n' >"$work/checkout/numbers.txt"
    # The build's launcher, whose command the hint names.
    handed_packages
    printf '#!/bin/sh\nexec env -i PATH="%s" INCREMENT_DEMO_PACKAGES="%s" INCREMENT_DEMO_RUNNER="%s" "%s" -I -S "%s" "$@"\n' \
        "$work/bin" "$packages" "$work/launcher" "$python" "$transcript" >"$work/launcher" &&
        chmod +x "$work/launcher" || exit 1
    checked() { (cd "$work/checkout" && "$work/launcher" --scratch "$work/checkout/.." doc.md .) >"$work/report" 2>&1; }
    checked && fail "a diff that applies only with fuzz passed: $(cat "$work/report")"
    grep -q '^\$ ' "$work/report" && fail "a command ran before the diff was checked: $(cat "$work/report")"
    grep -q '^doc.md:1: change.diff, which the excerpt shows, does not apply cleanly' "$work/report" ||
        fail "the check did not name the diff: $(cat "$work/report")"
    hint=$(sed -n "s/^doc.md: where it changed on purpose, '\(.*\)' writes in what the commands print and the files hold\$/\1/p" \
        "$work/report")
    [ "$hint" = "$work/launcher --update doc.md ." ] || fail "the hint is not the launcher's update: $(cat "$work/report")"
    (cd "$work/checkout" && sh -c "$hint") >"$work/update" 2>&1 || fail "the hint, run as printed, failed: $(cat "$work/update")"
    grep -qx "doc.md: brought change.diff up to date with the source; 'git diff change.diff' shows it" "$work/update" ||
        fail "the update did not say it wrote change.diff: $(cat "$work/update")"
    printf -- '--- a/numbers.txt\n+++ b/numbers.txt\n@@ -2,3 +2,3 @@\n deux at 0x20\n-three\n+THREE\n four\n' >"$work/expected"
    diff -u --label expected --label change.diff "$work/expected" "$work/checkout/change.diff" ||
        fail "the update did not bring change.diff up to date"
    checked || fail "after the hint, the check fails: $(cat "$work/report")"
    # The excerpts as the files have them; the output keeps the number shown.
    if [ "$(grep -c '^ \{0,1\}deux at 0x20$' "$work/checkout/doc.md")" != 2 ] ||
        ! grep -qx 'deux at 0x10' "$work/checkout/doc.md"; then
        fail "the update did not write the file's line into the excerpts and the output: $(cat "$work/checkout/doc.md")"
    fi
    # A change whose own line is gone: no update can know what it means now.
    printf 'one\ndeux at 0x20\ntrois\nfour\nfive\n' >"$work/checkout/numbers.txt"
    cp "$work/checkout/change.diff" "$work/kept"
    (cd "$work/checkout" && sh -c "$hint") >"$work/update" 2>&1 &&
        fail "an update over a diff that no longer applies passed: $(cat "$work/update")"
    cmp -s "$work/kept" "$work/checkout/change.diff" || fail "the update wrote a diff that does not apply"
    grep -q 'does not apply cleanly' "$work/update" || fail "the update did not say why it failed: $(cat "$work/update")"
}

case_hardened_tmp() {
    python=$1 transcript=$2
    require "$python" python3
    mount_namespace
    mkdir "$work/checkout" "$work/tmpdir" || exit 1
    printf '#!/bin/sh\necho ran\n' >"$work/checkout/program.sh" && chmod +x "$work/checkout/program.sh" || exit 1
    cat >"$work/checkout/doc.md" <<'DOCUMENT'
```console
$ ./program.sh
ran
```
DOCUMENT
    handed_packages
    for option in noexec ro; do
        # /tmp is remounted first, as its new mount hides the mounts below
        # it: TMPDIR's own tmpfs, where programs run, comes after.
        # shellcheck disable=SC2016 # expanded by the namespace's shell
        $namespace sh -c 'mount --bind /tmp /tmp && mount -o "remount,bind,$1" /tmp &&
            mount -t tmpfs tmpfs "$2" && cd "$3" && shift 3 && exec "$@"' \
            sh "$option" "$work/tmpdir" "$work/checkout" \
            env -i PATH="$PATH" TMPDIR="$work/tmpdir" INCREMENT_DEMO_PACKAGES="$packages" \
            "$python" -I -S "$transcript" doc.md . >"$work/report" 2>&1 ||
            fail "with /tmp mounted $option, the run failed: $(cat "$work/report")"
        grep -q "^doc.md: runs in TMPDIR ($work/tmpdir), as /tmp is " "$work/report" ||
            fail "with /tmp mounted $option, the run did not say where it ran: $(cat "$work/report")"
    done
    # With no TMPDIR, in the build's scratch, which the build hands in.
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    $namespace sh -c 'mount --bind /tmp /tmp && mount -o remount,bind,noexec /tmp &&
        mount -t tmpfs tmpfs "$1" && cd "$2" && shift 2 && exec "$@"' \
        sh "$work/tmpdir" "$work/checkout" \
        env -i PATH="$PATH" INCREMENT_DEMO_SCRATCH="$work/tmpdir" INCREMENT_DEMO_PACKAGES="$packages" \
        "$python" -I -S "$transcript" doc.md . >"$work/report" 2>&1 ||
        fail "with /tmp mounted noexec and no TMPDIR, the run failed: $(cat "$work/report")"
    grep -qx "doc.md: runs in the build's scratch ($work/tmpdir), as /tmp is mounted noexec" "$work/report" ||
        fail "with /tmp mounted noexec and no TMPDIR, the run did not say where it ran: $(cat "$work/report")"
}

run_case "$@"
