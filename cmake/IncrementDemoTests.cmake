# How a test is registered, whatever its kind: the one place that gives a
# test its label, its skip status, its time limit and its environment.
# tests/CMakeLists.txt holds the list of tests and when each is added.
#
# A test's name is KIND.NAME (cli.golden, docs.README), and its label is its
# KIND, so that `ctest -L cli` runs one kind. Inside a parent project's build
# both carry the project's name, increment-demo.cli.golden labelled
# increment-demo.cli, so that they say whose they are. A test that skips
# exits with 77, CTest's "Skipped", and says why. Every test gets, in its
# environment:
#   INCREMENT_DEMO_TEST_NAME  its name, which it reports itself by
#   INCREMENT_DEMO_PACKAGES   the tools' table: "TOOL=PACKAGE ...", each tool
#                             of tools.txt and its Debian package
#   INCREMENT_DEMO_FEATURES   what the build is: its compiler by name and by
#                             major version, and CMake's version ("gcc gcc-12
#                             cmake-3.25"), and the compilers on PATH that the
#                             documents run by name ("g++-12 clang++-14"), for
#                             the documents' conditions
#   INCREMENT_DEMO_EMULATOR   the words that run a program built for the
#                             target (a cross build's emulator), where there is one
#   INCREMENT_DEMO_SCRATCH    where a test makes its scratch when TMPDIR (or
#                             /tmp) cannot run programs: CTest's Testing/Temporary
# set before the tests are added, in INCREMENT_DEMO_TEST_PACKAGES,
# INCREMENT_DEMO_TEST_FEATURES, INCREMENT_DEMO_TEST_EMULATOR and
# INCREMENT_DEMO_TEST_SCRATCH.

# increment_demo_test(<name> [TIMEOUT <seconds>] [COST <cost>] COMMAND <command>...)
# A test still running after TIMEOUT seconds (60 by default) fails; the
# scripts limit each step more tightly, and name the one that hangs. COST
# starts the longest tests first where tests run side by side.
function(increment_demo_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;COST" "COMMAND")
    if(NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "increment_demo_test(${name}): give it a COMMAND, and nothing else before it")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    string(REGEX MATCH "^[a-z]+" kind "${name}")
    increment_demo_test_owner(owner)
    set(name ${owner}${name})
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES
        LABELS "${owner}${kind}" SKIP_RETURN_CODE 77 TIMEOUT ${arg_TIMEOUT}
        ENVIRONMENT "INCREMENT_DEMO_TEST_NAME=${name};INCREMENT_DEMO_PACKAGES=${INCREMENT_DEMO_TEST_PACKAGES};INCREMENT_DEMO_FEATURES=${INCREMENT_DEMO_TEST_FEATURES};INCREMENT_DEMO_SCRATCH=${INCREMENT_DEMO_TEST_SCRATCH}")
    if(arg_COST)
        set_tests_properties(${name} PROPERTIES COST ${arg_COST})
    endif()
    if(INCREMENT_DEMO_TEST_EMULATOR)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "INCREMENT_DEMO_EMULATOR=${INCREMENT_DEMO_TEST_EMULATOR}")
    endif()
endfunction()

# increment_demo_test_owner(<out>): what starts a test's name and label:
# nothing at the top, "increment-demo." inside a parent project's build.
function(increment_demo_test_owner out)
    if(INCREMENT_DEMO_TOP_LEVEL)
        set(${out} "" PARENT_SCOPE)
    else()
        set(${out} "${PROJECT_NAME}." PARENT_SCOPE)
    endif()
endfunction()

# increment_demo_skipped_test(<name> <reason>): a test in place of one that
# cannot run here, which skips and says why, so that it cannot vanish.
# init.sh finds the tests' directory from $0, which is init.sh itself.
function(increment_demo_skipped_test name reason)
    increment_demo_test(${name} COMMAND sh -c ". \"\$0\" && skip \"\$1\""
        ${PROJECT_SOURCE_DIR}/tests/init.sh "${reason}")
endfunction()

# increment_demo_python_test(<name> [TIMEOUT <s>] [COST <c>] SCRIPT <script> [ARGS <args>...])
# A Python script of the tests, run with the interpreter configure found,
# isolated (-I); where there is none, a test that skips, naming its package.
# TIMEOUT and COST, as increment_demo_test() takes them, come before SCRIPT.
function(increment_demo_python_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SCRIPT" "ARGS")
    if(INCREMENT_DEMO_TEST_PYTHON)
        increment_demo_test(${name} ${arg_UNPARSED_ARGUMENTS}
            COMMAND ${INCREMENT_DEMO_TEST_PYTHON} -I -S ${arg_SCRIPT} ${arg_ARGS})
    else()
        increment_demo_package_of(python3 package)
        increment_demo_skipped_test(${name} "python3 is missing (Debian: ${package})")
    endif()
endfunction()

# increment_demo_python_case_test(<script> <case> [TIMEOUT <s>] [COST <c>] [ARGS <args>...])
# The test <kind>.<case> of the Python script <kind>_test.py's case, as
# increment_demo_case_test() adds a shell script's: build_test.py's tools is
# build.tools.
function(increment_demo_python_case_test script case)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS")
    get_filename_component(kind "${script}" NAME)
    string(REGEX REPLACE "_test\\.py$" "" kind "${kind}")
    increment_demo_python_test(${kind}.${case} ${arg_UNPARSED_ARGUMENTS} SCRIPT ${script} ARGS ${case} ${arg_ARGS})
endfunction()

# increment_demo_script_cases(<script> <out>): the cases a shell test script
# holds, from the script itself (it fails if it finds a case it cannot list).
function(increment_demo_script_cases script out)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    execute_process(COMMAND ${script} --list OUTPUT_VARIABLE printed RESULT_VARIABLE listed
        ERROR_VARIABLE errors)
    string(REGEX REPLACE "\n$" "" cases "${printed}")
    string(REPLACE "\n" ";" cases "${cases}")
    if(NOT listed EQUAL 0 OR NOT cases)
        # A script that cannot start says nothing itself: a "#!/bin/sh\r" line
        # from a checkout with CRLF line ends, say. The status tells.
        message(FATAL_ERROR "${script} --list gave no cases; its status: ${listed}\n"
            "standard output: ${printed}\nstandard error: ${errors}")
    endif()
    set(${out} ${cases} PARENT_SCOPE)
endfunction()

# increment_demo_case_test(<script> <case> [OF <thing>] [TIMEOUT <s>] [COST <c>] [ARGS <args>...])
# The test <kind>.<case> of <kind>_test.sh's case; <kind>.<case>.<thing>
# where the case runs on several things, OF one of them.
function(increment_demo_case_test script case)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "OF" "ARGS")
    get_filename_component(kind "${script}" NAME)
    string(REGEX REPLACE "_test\\.sh$" "" kind "${kind}")
    set(name ${kind}.${case})
    if(arg_OF)
        string(APPEND name .${arg_OF})
    endif()
    increment_demo_test(${name} ${arg_UNPARSED_ARGUMENTS} COMMAND ${script} ${case} ${arg_ARGS})
endfunction()

# increment_demo_not_added(<names> <reason>): tests left out of this build,
# a list of names (a kind's are <kind>.*), said with the reason at the end of
# configure by increment_demo_say_not_added(); tests-not-added.txt keeps
# them as data, a name and its reason a line, for CI and the tests to read.
function(increment_demo_not_added names reason)
    set(said "${names}")
    list(POP_BACK said last)
    if(said)
        list(JOIN said ", " said)
        set(said "${said} and ${last}")
    else()
        set(said "${last}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY INCREMENT_DEMO_NOT_ADDED "${said} (${reason})")
    foreach(name IN LISTS names)
        set_property(DIRECTORY APPEND_STRING PROPERTY INCREMENT_DEMO_NOT_ADDED_DATA "${name}\t${reason}\n")
    endforeach()
endfunction()

function(increment_demo_say_not_added)
    get_property(said DIRECTORY PROPERTY INCREMENT_DEMO_NOT_ADDED)
    get_property(data DIRECTORY PROPERTY INCREMENT_DEMO_NOT_ADDED_DATA)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tests-not-added.txt "${data}")
    if(said)
        list(JOIN said ", " said)
        message(STATUS "Tests not added here: ${said}")
    endif()
endfunction()

# increment_demo_find_python(<out>): the Python 3 interpreter the tests run,
# in <out>, or empty where there is none (or the user turned it off with
# CMAKE_DISABLE_FIND_PACKAGE_Python3). It is asked as the tests run it,
# isolated (-I): PYTHONHOME, PYTHONPATH and the user's site, set for another
# purpose, change nothing. It names the program itself, not a launcher on
# PATH (pyenv's shims), which needs a PATH the runner's fixtures do not give
# it: the interpreter prints its own path last, after whatever a launcher's
# shell start-up may print. Python3_EXECUTABLE names one outright.
function(increment_demo_find_python out)
    set(${out} "" PARENT_SCOPE)
    if(CMAKE_DISABLE_FIND_PACKAGE_Python3)
        return()
    endif()
    if(Python3_EXECUTABLE)
        set(candidate ${Python3_EXECUTABLE})
    else()
        find_program(INCREMENT_DEMO_PYTHON3 python3)
        mark_as_advanced(INCREMENT_DEMO_PYTHON3)
        set(candidate ${INCREMENT_DEMO_PYTHON3})
    endif()
    if(NOT candidate)
        return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BASH_ENV --unset=ENV
            ${candidate} -I -S -c "import sys; print(sys.executable)"
        OUTPUT_VARIABLE printed RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX MATCH "[^\n]+\n?$" interpreter "${printed}")
    string(STRIP "${interpreter}" interpreter)
    if(status EQUAL 0 AND IS_ABSOLUTE "${interpreter}" AND EXISTS "${interpreter}")
        set(${out} ${interpreter} PARENT_SCOPE)
    endif()
endfunction()

# increment_demo_write_launcher(<path> <script>): a shell script at <path>
# that runs the Python script <script> as the tests run it, whatever is first
# on PATH: with the interpreter found (INCREMENT_DEMO_TEST_PYTHON), isolated,
# and handed the tools' table, what the build is, and its own path
# (INCREMENT_DEMO_RUNNER), which a failing document's hint names. Where there
# is no interpreter, it says so, naming its package, and fails.
function(increment_demo_write_launcher path script)
    if(INCREMENT_DEMO_TEST_PYTHON)
        set(words "")
        foreach(word IN ITEMS "INCREMENT_DEMO_PACKAGES=${INCREMENT_DEMO_TEST_PACKAGES}"
                "INCREMENT_DEMO_FEATURES=${INCREMENT_DEMO_TEST_FEATURES}"
                "INCREMENT_DEMO_SCRATCH=${INCREMENT_DEMO_TEST_SCRATCH}"
                "INCREMENT_DEMO_RUNNER=${path}" ${INCREMENT_DEMO_TEST_PYTHON}
                -I -S ${script})
            # Each word in single quotes, a quote of its own as '\''.
            string(REPLACE "'" "'\\''" word "${word}")
            string(APPEND words " '${word}'")
        endforeach()
        set(launch "exec env${words} \"$@\"")
    else()
        increment_demo_package_of(python3 package)
        get_filename_component(name ${path} NAME)
        set(launch "echo '${name}: python3 is missing (Debian: ${package})' >&2\nexit 1")
    endif()
    file(CONFIGURE OUTPUT ${path} CONTENT "#!/bin/sh\n# ${script}, as this build runs it.\n${launch}\n" @ONLY)
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
endfunction()

# increment_demo_command_major(<command> <out>): the major version of the
# compiler <command> (g++, clang++) that PATH finds, as the documents' commands
# find it, in <out>; empty where there is none.
function(increment_demo_command_major command out)
    set(${out} "" PARENT_SCOPE)
    unset(INCREMENT_DEMO_FOUND_COMPILER CACHE)
    find_program(INCREMENT_DEMO_FOUND_COMPILER ${command} NO_PACKAGE_ROOT_PATH NO_CMAKE_PATH
        NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
    set(found ${INCREMENT_DEMO_FOUND_COMPILER})
    unset(INCREMENT_DEMO_FOUND_COMPILER CACHE)
    if(NOT found)
        return()
    endif()
    execute_process(COMMAND ${found} -dumpversion OUTPUT_VARIABLE version RESULT_VARIABLE status
        ERROR_QUIET)
    if(status EQUAL 0 AND version MATCHES "^([0-9]+)")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
endfunction()
