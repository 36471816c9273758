#!/bin/sh
# Holds the build's own files to what they claim.
#
# usage: build_test.sh CASE SOURCE_DIR
#   cmake-minimum SOURCE_DIR    the CMake version CMakeLists.txt asks for is at
#                               least what each command the build uses needs
#   configure SOURCE_DIR CMAKE ARGS...
#                               configured afresh with ARGS (this build's compiler,
#                               flags and options), configure prints one line for
#                               each thing it decides, none of its checks, and no
#                               warning from the project's files
#   link-choice SOURCE_DIR CMAKE ARGS...
#                               under AddressSanitizer, which ARGS ask for, auto
#                               passes over static-pie and says why, and a
#                               static-pie named outright stops configure, saying why
#   link-reconfigure SOURCE_DIR CMAKE ARGS...
#                               configured plainly, and then again in the same
#                               directory with ARGS (AddressSanitizer's), auto
#                               decides the link afresh and passes over static-pie
#   linker-warnings SOURCE_DIR CMAKE ARGS...
#                               with ARGS (this build's compiler and flags), the
#                               build's check of a link flag takes one the
#                               linker takes without a word, and refuses one it
#                               only warns of, as one it rejects
#   embedded SOURCE_DIR CMAKE CTEST ARGS...
#                               inside a parent project (add_subdirectory and
#                               FetchContent), configured with ARGS, it leaves
#                               the parent's settings as they were and adds only
#                               its own, GNUInstallDirs' and FetchContent's; the
#                               parent's targets (update-documents among them)
#                               and tests stand;
#                               its own tests join only when asked, each named
#                               and labelled increment-demo.* (BUILDING.md's
#                               blocks build such a parent, and run them)
#   list-fails SOURCE_DIR CMAKE ARGS...
#                               a copy of the source whose test script cannot
#                               list its cases stops configure, which names it,
#                               rather than losing its tests
#   warnings errors|kept CMAKE BUILD_DIR CONFIG OBJECT
#                               the probe with a warning, compiled as main.cpp
#                               is into OBJECT, fails with an error (errors), or
#                               compiles with the warning shown (kept)
#        build_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="grep sed"

# The CMake version each command or feature the build's files use first
# came with: the pattern that finds it, the version, and what it is. The
# README's `ctest --test-dir` needs 3.20, and CMakePresets.json asks for its
# own version; these are the build's.
uses='
file\(REAL_PATH;3.19;file(REAL_PATH)
file\(CONFIGURE;3.18;file(CONFIGURE)
file\(CHMOD;3.19;file(CHMOD)
CMAKE_REQUIRED_LINK_OPTIONS;3.14;CMAKE_REQUIRED_LINK_OPTIONS
message\((VERBOSE|DEBUG|TRACE);3.15;message(VERBOSE)
target_link_options;3.13;target_link_options
LINKER:;3.13;the LINKER: prefix
list\(JOIN;3.12;list(JOIN)
list\(POP_BACK;3.15;list(POP_BACK)
CONFIGURE_DEPENDS;3.12;file(GLOB CONFIGURE_DEPENDS)
\$<CONFIG:\$\{[a-z_]*configs\}>;3.19;$<CONFIG:> with several configurations
gtest_discover_tests\(.*NO_PRETTY_VALUES;3.10;gtest_discover_tests
cmake_parse_arguments\(PARSE_ARGV;3.7;cmake_parse_arguments(PARSE_ARGV)
'

# Whether version $1 is at least $2 (both MAJOR.MINOR).
at_least() {
    major1=${1%%.*} minor1=${1#*.} major2=${2%%.*} minor2=${2#*.}
    [ "$major1" -gt "$major2" ] || { [ "$major1" -eq "$major2" ] && [ "${minor1%%.*}" -ge "${minor2%%.*}" ]; }
}

case_cmake_minimum() {
    source=$1
    declared=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9]*\.[0-9]*\).*/\1/p' "$source/CMakeLists.txt")
    [ -n "$declared" ] || fail "CMakeLists.txt asks for no CMake version"
    files="$source/CMakeLists.txt $source/tests/CMakeLists.txt $source/cmake/*.cmake"

    printf '%s\n' "$uses" | while IFS=';' read -r pattern version what; do
        [ -n "$pattern" ] || continue
        # shellcheck disable=SC2086 # the list of files
        where=$(grep -lE -- "$pattern" $files | sed "s|^$source/||" | tr '\n' ' ' | sed 's/ $//')
        [ -n "$where" ] || continue
        at_least "$declared" "$version" ||
            fail "CMakeLists.txt asks for CMake $declared, and $what, in $where, needs $version"
        echo "$what, in $where: $version"
    done || exit 1
    echo "CMake $declared is enough for all of it"
}

# configure_afresh LOG ARGS...: the source configured in a scratch directory
# of its own, without the tests, what it printed in LOG; its status.
configure_afresh() {
    log=$1
    shift
    rm -rf "$work/build"
    limit 120 "$cmake" -S "$source" -B "$work/build" --warn-uninitialized -DBUILD_TESTING=OFF "$@" \
        >"$log" 2>&1
}

case_configure() {
    source=$1 cmake=$2
    shift 2
    configure_afresh "$work/log" "$@" || fail "configure failed: $(cat "$work/log")"
    for decision in Optimised Hardening Link; do
        [ "$(grep -c "^-- $decision: " "$work/log")" -eq 1 ] ||
            fail "configure does not print one '$decision:' line: $(cat "$work/log")"
    done
    ! grep -E '^-- Performing Test INCREMENT_DEMO_' "$work/log" ||
        fail "configure prints its checks without --log-level=VERBOSE"
    ! grep -E 'CMake (Warning|Deprecation Warning).* at (CMakeLists\.txt|cmake/|tests/)' "$work/log" ||
        fail "a warning from the project's files: $(cat "$work/log")"
    grep -E '^-- (Optimised|Hardening|Link): ' "$work/log"
}

case_link_choice() {
    source=$1 cmake=$2
    shift 2
    crashed='the program it built crashed at start'
    configure_afresh "$work/auto" "$@" -DINCREMENT_DEMO_LINK=auto || fail "configure failed: $(cat "$work/auto")"
    grep -F -- "-- Link: static-runtime (passed over static-pie: $crashed)" "$work/auto" ||
        fail "auto does not pass over static-pie, saying why: $(grep -- '-- Link' "$work/auto")"
    configure_afresh "$work/named" "$@" -DINCREMENT_DEMO_LINK=static-pie &&
        fail "configure took static-pie under AddressSanitizer"
    # CMake breaks a message's lines; the reason is read with them joined.
    tr -s ' \n' '  ' <"$work/named" | grep -qF "INCREMENT_DEMO_LINK=static-pie does not work here: $crashed" ||
        fail "configure does not say why it refused static-pie: $(cat "$work/named")"
    echo "static-pie: passed over by auto and refused when named, as $crashed"
}

case_link_reconfigure() {
    source=$1 cmake=$2
    shift 2
    configure_afresh "$work/plain" "$@" -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= ||
        fail "the plain configure failed: $(cat "$work/plain")"
    grep -Fx -- "-- Link: static-pie" "$work/plain" ||
        fail "a plain configure does not choose static-pie: $(grep -- '-- Link' "$work/plain")"
    limit 120 "$cmake" -S "$source" -B "$work/build" "$@" >"$work/again" 2>&1 ||
        fail "configuring again failed: $(cat "$work/again")"
    grep -F -- "-- Link: static-runtime (passed over static-pie: the program it built crashed at start)" "$work/again" ||
        fail "configured again with other flags, the link was not decided afresh: $(grep -- '-- Link' "$work/again")"
}

case_linker_warnings() {
    source=$1 cmake=$2
    shift 2
    mkdir "$work/project" || exit 1
    cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(probe CXX)
list(APPEND CMAKE_MODULE_PATH "$source/cmake")
include(IncrementDemoCompilerChecks)
increment_demo_linker_takes(LINKER:-z,now takes_now)
increment_demo_linker_takes(LINKER:-z,bogusflag takes_bogus)
message(STATUS "takes -z now: [\${takes_now}]; takes -z bogusflag: [\${takes_bogus}]")
EOF
    limit 120 "$cmake" -S "$work/project" -B "$work/build" "$@" >"$work/log" 2>&1 ||
        fail "the probe project did not configure: $(cat "$work/log")"
    grep -E -- '-- takes -z now: \[(1|ON|TRUE)\]; takes -z bogusflag: \[(0|OFF|FALSE)?\]$' "$work/log" ||
        fail "the link check does not tell a flag the linker takes from one it only warns of: $(cat "$work/log")"
}

# The settings of a build's cache, NAME=VALUE a line: what a user sets or
# sees, not CMake's INTERNAL and STATIC entries.
settings() {
    sed -n 's/^\([^#/][^:]*\):\([A-Z]*\)=\(.*\)$/\2 \1=\3/p' "$1/CMakeCache.txt" |
        sed -n 's/^\(BOOL\|STRING\|PATH\|FILEPATH\|UNINITIALIZED\) //p' | sort
}

case_embedded() {
    source=$1 cmake=$2 ctest=$3
    shift 3
    require "$ctest" ctest
    # ctest's and the build's lines plain, as this case reads them.
    unset CLICOLOR_FORCE CMAKE_COLOR_DIAGNOSTICS
    mkdir "$work/parent" || exit 1
    printf 'int main() { return 0; }\n' >"$work/parent/tool.cpp"
    # A parent with a target and a test of its own, one of them named as a
    # developer target of this project is, and a test that runs its program.
    cat >"$work/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.20)
project(parent CXX)
enable_testing()
add_executable(parent-tool tool.cpp)
add_custom_target(update-documents)
add_test(NAME build.parent COMMAND parent-tool)
set(HOW "" CACHE STRING "How increment-demo is part of the build")
if(HOW STREQUAL "subdirectory")
    add_subdirectory("$source" increment-demo)
elseif(HOW STREQUAL "fetch")
    include(FetchContent)
    FetchContent_Declare(increment-demo SOURCE_DIR "$source")
    FetchContent_MakeAvailable(increment-demo)
endif()
if(HOW)
    add_test(NAME parent.runs-increment-demo COMMAND increment-demo)
endif()
PARENT
    # The parent alone, then with increment-demo by each way: its settings
    # as they were, and only increment-demo's, GNUInstallDirs' and
    # FetchContent's added.
    limit 120 "$cmake" -S "$work/parent" -B "$work/build-alone" "$@" >"$work/log" 2>&1 ||
        fail "the parent alone does not configure: $(cat "$work/log")"
    settings "$work/build-alone" | grep -v '^HOW=' >"$work/alone"
    for how in subdirectory fetch; do
        build=$work/build-$how
        limit 120 "$cmake" -S "$work/parent" -B "$build" -DHOW="$how" "$@" >"$work/log" 2>&1 ||
            fail "with increment-demo by $how, the parent does not configure: $(cat "$work/log")"
        settings "$build" | grep -v '^HOW=' >"$work/with"
        changed=$(grep -vxFf "$work/with" "$work/alone")
        [ -z "$changed" ] || fail "by $how, the parent's settings changed: $changed"
        added=$(grep -vxFf "$work/alone" "$work/with" | grep -vE '^(INCREMENT_DEMO_|CMAKE_INSTALL_|FETCHCONTENT_)')
        [ -z "$added" ] || fail "by $how, settings neither increment-demo's nor GNUInstallDirs' nor FetchContent's: $added"
        limit 60 "$ctest" --test-dir "$build" -N >"$work/tests" 2>&1
        listed=$(sed -n 's/^ *Test *#[0-9]*: //p' "$work/tests" | sort | tr '\n' ' ')
        [ "$listed" = "build.parent parent.runs-increment-demo " ] ||
            fail "by $how, the parent's tests are not its two: $listed"
        echo "by $how: the parent's settings as they were, its target update-documents beside ours, and its tests its own"
    done
    # Asked for, this project's tests join the parent's, each named and
    # labelled for it (the unit tests, not built here, as GoogleTest's
    # placeholder, increment_demo_tests_NOT_BUILT). BUILDING.md's blocks
    # build such a parent and run them.
    limit 120 "$cmake" "$build" -DINCREMENT_DEMO_BUILD_TESTS=ON >"$work/log" 2>&1 ||
        fail "with its tests asked for, the parent does not configure: $(cat "$work/log")"
    limit 60 "$ctest" --test-dir "$build" -N >"$work/tests" 2>&1
    others=$(sed -n 's/^ *Test *#[0-9]*: //p' "$work/tests" |
        grep -vxE 'build\.parent|parent\.runs-increment-demo|increment-demo\..+|increment_demo_tests_NOT_BUILT')
    [ -z "$others" ] || fail "tests of increment-demo's that do not carry its name: $others"
    limit 60 "$ctest" --test-dir "$build" -N -L '^increment-demo\.cli$' >"$work/cli" 2>&1
    grep -q '^ *Test *#[0-9]*: increment-demo\.cli\.golden$' "$work/cli" ||
        fail "increment-demo.cli.golden is not labelled increment-demo.cli: $(cat "$work/cli")"
    ! grep -q 'build\.parent' "$work/cli" || fail "the parent's test is labelled increment-demo.cli"
    echo "asked for, its tests join the parent's, each named and labelled for it"
}

case_list_fails() {
    source=$1 cmake=$2
    shift 2
    # The source's files, but its builds and .git: a checkout or a copy.
    mkdir "$work/copy" || exit 1
    for entry in "$source"/* "$source"/.[!.]*; do
        case ${entry##*/} in build* | .git | '.[!.]*') continue ;; esac
        cp -R "$entry" "$work/copy/" || fail "cannot copy $entry"
    done
    printf '#!/bin/sh\nexit 3\n' >"$work/copy/tests/cli_test.sh"
    if limit 120 "$cmake" -S "$work/copy" -B "$work/build" "$@" >"$work/log" 2>&1; then
        fail "configure went on past a script that cannot list its cases: $(cat "$work/log")"
    fi
    # CMake folds its message's lines.
    tr -s ' \n' '  ' <"$work/log" | grep -q 'cli_test.sh --list gave no cases; its status: 3' ||
        fail "configure stopped, but did not name the script: $(cat "$work/log")"
}

case_warnings() {
    expect=$1 cmake=$2 build=$3 config=$4 object=$5
    require flock
    # The object removed first, so that the probe is compiled, and warns, on
    # every run; under a lock on its directory, so that a second test run in
    # the same build takes its turn rather than finding it up to date. The
    # build's own lines plain too, whatever CLICOLOR_FORCE says.
    directory=$(dirname "$object")
    mkdir -p "$directory" || fail "cannot make $directory"
    # shellcheck disable=SC2016 # the inner shell's own $1 and $@
    if limit 120 flock "$directory" sh -c 'rm -f "$1" && shift && exec "$@"' sh "$object" \
        env -u CLICOLOR_FORCE "$cmake" --build "$build" --config "$config" \
        --target increment_demo_warning_probe >"$work/log" 2>&1; then
        [ "$expect" = kept ] || fail "the probe compiled, though this build turns warnings into errors: $(cat "$work/log")"
        grep -E 'warning: .*\[-W[a-z-]*conversion\]' "$work/log" ||
            fail "the probe compiled without its warning: $(cat "$work/log")"
    else
        [ "$expect" = errors ] || fail "the probe did not compile, though warnings are not errors here: $(cat "$work/log")"
        grep -E 'error: .*\[-Werror(=|,-W)[a-z-]*conversion\]' "$work/log" ||
            fail "the probe failed, but not on its warning: $(cat "$work/log")"
    fi
}

run_case "$@"
