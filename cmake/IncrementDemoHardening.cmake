# Hardening for the program as users build and ship it, each flag only where
# the compiler or linker accepts it, with GCC and Clang alike.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# increment_demo_fortify_compiles(<level> <flags> <var>): <var> is true where
# a file that includes a fortified header compiles at _FORTIFY_SOURCE=<level>
# with <flags>, and links, without a warning.
function(increment_demo_fortify_compiles level flags var)
    set(CMAKE_REQUIRED_FLAGS "${flags} -O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    check_cxx_source_compiles("#include <cstring>\nint main() {}" ${var})
endfunction()

# The highest _FORTIFY_SOURCE level this compiler and C library honour,
# in <out>: 3, 2 or empty, and where empty, why in <why>. glibc treats 3 as 2
# with a compiler older than GCC 12 or Clang 9, and says so with a #warning,
# which -Werror turns into the failure this check looks for. Where the probe
# fails even without fortify (a library header that warns on every compile,
# such as libc++'s with a Clang it does not support), that is the reason.
function(increment_demo_fortify_level out why)
    set(${out} "" PARENT_SCOPE)
    foreach(level IN ITEMS 3 2)
        increment_demo_fortify_compiles(${level} "" INCREMENT_DEMO_FORTIFY_${level})
        if(INCREMENT_DEMO_FORTIFY_${level})
            set(${out} ${level} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(directory ${CMAKE_BINARY_DIR}/CMakeFiles/increment_demo_fortify)
    file(WRITE ${directory}/probe.cpp "#include <cstring>\nint main() {}\n")
    try_compile(compiles ${directory}/build ${directory}/probe.cpp
        COMPILE_DEFINITIONS -O2 -Werror -U_FORTIFY_SOURCE OUTPUT_VARIABLE output)
    unset(compiles CACHE)
    if(compiles)
        set(${why} "the compiler or C library has none" PARENT_SCOPE)
    else()
        string(REGEX MATCH "[^\n]*(warning|error): [^\n]*" first "${output}")
        string(STRIP "${first}" first)
        set(${why} "the probe fails without fortify too: ${first}" PARENT_SCOPE)
    endif()
endfunction()

# increment_demo_harden(<target>): an INTERFACE library <target> with the
# hardening's compile and link options, empty where INCREMENT_DEMO_HARDENING
# is off. Needs INCREMENT_DEMO_OPTIMISED and INCREMENT_DEMO_STDLIB, as fortify
# needs optimisation and each standard library has its own assertions.
function(increment_demo_harden target)
    add_library(${target} INTERFACE)
    if(NOT INCREMENT_DEMO_HARDENING)
        message(STATUS "Hardening: off")
        return()
    endif()
    set(CMAKE_REQUIRED_QUIET ON)
    set(wanted_compile
        -fstack-protector-strong # canaries in functions with arrays or addressed locals
        -fstack-clash-protection # probes large stack frames so they cannot jump the guard page
        -fcf-protection=full)    # x86 CET: indirect-branch and return tracking markers
    # Each check costs a build, so these and fortify's highest level are tried
    # at once first. Where that fails, the options are tried at once, and one
    # by one only where the compiler refuses some; fortify on its own after.
    list(JOIN wanted_compile " " all_compile)
    increment_demo_fortify_compiles(3 "${all_compile}" INCREMENT_DEMO_CXX_TAKES_ALL_HARDENING)
    if(INCREMENT_DEMO_CXX_TAKES_ALL_HARDENING)
        set(all_accepted ON)
    else()
        check_cxx_compiler_flag("${all_compile}" INCREMENT_DEMO_CXX_ACCEPTS_HARDENING)
        set(all_accepted ${INCREMENT_DEMO_CXX_ACCEPTS_HARDENING})
    endif()
    set(compile_options "")
    foreach(option IN LISTS wanted_compile)
        string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_CXX_ACCEPTS_${option}" accepted)
        if(NOT all_accepted)
            check_cxx_compiler_flag(${option} ${accepted})
        endif()
        if(all_accepted OR ${accepted})
            list(APPEND compile_options ${option})
        else()
            message(VERBOSE "Hardening: the compiler refuses ${option}")
        endif()
    endforeach()

    # Bounds and precondition checks inside the standard library (operator[],
    # front() and the like): each library has its own switch. libc++ 18 replaced
    # _LIBCPP_ENABLE_ASSERTIONS with hardening modes.
    if(INCREMENT_DEMO_STDLIB STREQUAL "libc++")
        check_cxx_source_compiles("#include <version>
#if _LIBCPP_VERSION < 180000
#error no hardening modes
#endif
int main() {}" INCREMENT_DEMO_LIBCXX_HARDENING_MODES)
        if(INCREMENT_DEMO_LIBCXX_HARDENING_MODES)
            set(assertions -D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST)
        else()
            set(assertions -D_LIBCPP_ENABLE_ASSERTIONS=1)
        endif()
    else()
        set(assertions -D_GLIBCXX_ASSERTIONS)
    endif()
    list(APPEND compile_options ${assertions})

    # Checked glibc string and memory calls, at the highest level the toolchain
    # honours. It needs optimisation, and glibc warns without it. Where the
    # builder's flags already say what fortify is (a distribution's
    # -D_FORTIFY_SOURCE=2), they win, and nothing is added. Else -U first, so
    # that a compiler's own default level is replaced, not redefined with a
    # warning.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    string(REGEX MATCHALL "(-Wp,)?-[DU]_FORTIFY_SOURCE[^ ]*" builders_fortify
        "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
    list(JOIN builders_fortify " " builders_fortify)
    if(builders_fortify)
        set(level "")
    elseif(INCREMENT_DEMO_CXX_TAKES_ALL_HARDENING)
        set(level 3)
    else()
        increment_demo_fortify_level(level no_fortify)
    endif()
    if(builders_fortify)
        set(fortify "fortify as the flags give it, ${builders_fortify}")
    elseif(level)
        list(APPEND compile_options
            "$<${INCREMENT_DEMO_OPTIMISED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${level}>")
        set(fortify "fortify level ${level} where optimised")
    else()
        set(fortify "no fortify: ${no_fortify}")
    endif()

    set(wanted_link
        LINKER:-z,relro        # relocated data made read-only after start-up
        LINKER:-z,now          # every symbol bound at start, so the GOT can be read-only too
        LINKER:-z,noexecstack) # the stack is never executable
    increment_demo_linker_takes("${wanted_link}" INCREMENT_DEMO_LINKER_TAKES_HARDENING)
    set(link_options "")
    set(refused "")
    foreach(option IN LISTS wanted_link)
        string(REPLACE "LINKER:" "" flag "${option}")
        string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_LINKER_TAKES_${flag}" accepted)
        if(NOT INCREMENT_DEMO_LINKER_TAKES_HARDENING)
            increment_demo_linker_takes(${option} ${accepted})
        endif()
        if(INCREMENT_DEMO_LINKER_TAKES_HARDENING OR ${accepted})
            list(APPEND link_options ${option})
        else()
            list(APPEND refused ${flag})
        endif()
    endforeach()
    if(refused)
        list(JOIN refused ", " refused)
        set(refused "; the linker refuses, or only warns of: ${refused}")
    endif()

    target_compile_options(${target} INTERFACE ${compile_options})
    target_link_options(${target} INTERFACE ${link_options})
    message(STATUS "Hardening: on (${fortify}; ${assertions}${refused})")
endfunction()
