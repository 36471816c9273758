# How the program is linked: INCREMENT_DEMO_LINK, one of the links that
# increment_demo_link_candidates lists (BUILDING.md says what each gives), or
# auto, the first of them that links and runs here. Each is tried on a small iostream
# program built with the same options, run through
# CMAKE_CROSSCOMPILING_EMULATOR where one is set (only built when
# cross-compiling without one), afresh at every configure, as the flags may
# have changed. A link named outright that does not work stops configure;
# auto passes over it and says why.

include(CheckCXXSourceCompiles)

# The options of one link, in <out>_COMPILE_OPTIONS and <out>_LINK_OPTIONS.
# PIE: every link position-independent, so it is loaded at a random address
# (a static-pie is, always). The PIE flags are given by hand, not by CMake's
# POSITION_INDEPENDENT_CODE: that compiles an object library, as main.cpp's
# is, with -fPIC, code for a shared library rather than a program's; and its
# -pie would follow -static-pie on the link line, where GCC takes it to mean
# a dynamic PIE.
function(increment_demo_options_of link pie out)
    set(compile_options "")
    set(link_options "")
    if(link STREQUAL "static-pie" OR pie)
        list(APPEND compile_options -fPIE)
    endif()
    if(link STREQUAL "static-pie")
        list(APPEND link_options -static-pie)
        # A static-pie relocates itself at start; packed relative relocations
        # make that table a fraction of its size. A dynamic link would need
        # glibc 2.36 to run.
        if(INCREMENT_DEMO_LINKER_PACKS_RELOCS)
            list(APPEND link_options LINKER:-z,pack-relative-relocs)
        endif()
    else()
        if(link STREQUAL "static-runtime")
            # libgcc, and the C++ library of either kind, linked in.
            list(APPEND link_options -static-libstdc++ -static-libgcc)
        endif()
        if(pie)
            list(APPEND link_options -pie)
        endif()
    endif()
    # Drops the sections that nothing uses: 0.6 MB of a static-pie's libc and libstdc++.
    if(INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
        list(APPEND link_options LINKER:--gc-sections)
    endif()
    set(${out}_COMPILE_OPTIONS "${compile_options}" PARENT_SCOPE)
    set(${out}_LINK_OPTIONS "${link_options}" PARENT_SCOPE)
endfunction()

# Builds and runs the check program with these options, and sets <out> to
# "works" or to why not, and <warned> to true where the linker warned of a
# flag it ignores.
function(increment_demo_try_link link compile_options link_options out warned)
    # The check is built with the flags of the build type (for a multi-config
    # generator, of its first configuration).
    if(CMAKE_CONFIGURATION_TYPES)
        list(GET CMAKE_CONFIGURATION_TYPES 0 CMAKE_TRY_COMPILE_CONFIGURATION)
    else()
        set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
    endif()
    set(directory ${CMAKE_BINARY_DIR}/CMakeFiles/increment_demo_link_check)
    file(WRITE ${directory}/${link}.cpp
        "#include <iostream>\nint main() { std::cout << 1.5 << std::endl; }\n")
    # try_compile and try_run keep their answers in the cache; these are asked afresh.
    unset(linked CACHE)
    unset(status CACHE)
    # try_run runs the program through CMAKE_CROSSCOMPILING_EMULATOR where it is set.
    if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        try_compile(linked ${directory}/${link} ${directory}/${link}.cpp
            COMPILE_DEFINITIONS ${compile_options}
            LINK_OPTIONS ${link_options}
            OUTPUT_VARIABLE build_output)
        set(status 0)
        set(output "1.5\n")
    else()
        try_run(status linked ${directory}/${link} ${directory}/${link}.cpp
            COMPILE_DEFINITIONS ${compile_options}
            LINK_OPTIONS ${link_options}
            COMPILE_OUTPUT_VARIABLE build_output
            RUN_OUTPUT_VARIABLE output)
    endif()
    set(was_linked ${linked})
    set(exit_status ${status})
    unset(linked CACHE)
    unset(status CACHE)

    if(NOT was_linked)
        set(problem "it did not link")
        # The linker's own words, else the compiler's first error.
        string(REGEX MATCH "[^\n]*ld(\\.[a-z]+)?: [^\n]*" first_error "${build_output}")
        if(NOT first_error)
            string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${build_output}")
        endif()
        if(first_error)
            string(STRIP "${first_error}" first_error)
            string(APPEND problem " (${first_error})")
        endif()
    elseif(exit_status STREQUAL "FAILED_TO_RUN")
        set(problem "the program it built crashed at start")
    elseif(NOT exit_status EQUAL 0)
        set(problem "the program it built exited with status ${exit_status}")
    elseif(NOT output STREQUAL "1.5\n")
        set(problem "the program it built wrote '${output}' rather than 1.5")
    else()
        set(problem works)
    endif()
    string(REPLACE ";" "," problem "${problem}")
    set(${out} "${problem}" PARENT_SCOPE)
    increment_demo_linker_ignores(ignored)
    list(JOIN ignored "|" ignored)
    if(build_output MATCHES "${ignored}")
        set(${warned} ON PARENT_SCOPE)
    else()
        set(${warned} OFF PARENT_SCOPE)
    endif()
endfunction()

# Whether the linker takes --gc-sections and -z pack-relative-relocs, in
# INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS and INCREMENT_DEMO_LINKER_PACKS_RELOCS.
# Some linkers take -z pack-relative-relocs but ignore it with only a
# warning (binutils 2.40 for aarch64): they are not counted as packing
# relocations. Each check costs a link, so both flags are tried at once
# first, and one by one only where that fails.
function(increment_demo_ask_linker)
    set(CMAKE_REQUIRED_QUIET ON)
    increment_demo_linker_takes("LINKER:--gc-sections;LINKER:-z,pack-relative-relocs"
        INCREMENT_DEMO_LINKER_TAKES_BOTH)
    if(INCREMENT_DEMO_LINKER_TAKES_BOTH)
        set(gc ON)
        set(packs ON)
    else()
        increment_demo_linker_takes(LINKER:--gc-sections INCREMENT_DEMO_LINKER_TAKES_GC_SECTIONS)
        increment_demo_linker_takes(LINKER:-z,pack-relative-relocs INCREMENT_DEMO_LINKER_TAKES_RELR)
        set(gc ${INCREMENT_DEMO_LINKER_TAKES_GC_SECTIONS})
        set(packs ${INCREMENT_DEMO_LINKER_TAKES_RELR})
    endif()
    set(INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS ${gc} PARENT_SCOPE)
    set(INCREMENT_DEMO_LINKER_PACKS_RELOCS ${packs} PARENT_SCOPE)
endfunction()

# increment_demo_link_candidates(<out>): the links INCREMENT_DEMO_LINK asks
# for, in <out>, in the order they are tried: for auto every link, the
# fastest start first; else the one it names. A name it does not know stops
# configure. The links are also the cache entry's choices, for cmake-gui and
# the bench.
function(increment_demo_link_candidates out)
    set(links static-pie static-runtime shared)
    set_property(CACHE INCREMENT_DEMO_LINK PROPERTY STRINGS auto ${links})
    if(INCREMENT_DEMO_LINK STREQUAL "auto")
        set(${out} ${links} PARENT_SCOPE)
    elseif(INCREMENT_DEMO_LINK IN_LIST links)
        set(${out} ${INCREMENT_DEMO_LINK} PARENT_SCOPE)
    else()
        list(JOIN links ", " names)
        message(FATAL_ERROR
            "INCREMENT_DEMO_LINK is '${INCREMENT_DEMO_LINK}': use auto or one of ${names}")
    endif()
endfunction()

# increment_demo_choose_link(<target> HARDENING <hardening target> CANDIDATES <link>...)
# Makes <target> an INTERFACE library with the options of the first of the
# candidates that works (increment_demo_link_candidates lists them); the
# hardening's options, which every link keeps, are tried with it. Prints
# the link in force, and sets the cache entries
#   INCREMENT_DEMO_LINK_USED          the link in force
#   INCREMENT_DEMO_PACKS_RELOCATIONS  ON when its relative relocations are packed (DT_RELR)
#   INCREMENT_DEMO_GC_SECTIONS        ON when the linker drops unused sections
function(increment_demo_choose_link target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "HARDENING" "CANDIDATES")

    # The first link tried is given --gc-sections, and a static-pie
    # -z pack-relative-relocs too: where it works and the linker warns of
    # neither, it takes them, and no check of their own costs a link. Else
    # they are asked about on their own, and that link is tried again where
    # its options lose a flag the linker does not take.
    set(INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS ON)
    set(INCREMENT_DEMO_LINKER_PACKS_RELOCS ON)
    set(asked OFF)

    # A generator expression cannot reach a configure check. The one among the
    # hardening's options, fortify where optimised, changes which glibc calls
    # are made, not whether the link works.
    get_target_property(hardening_compile ${arg_HARDENING} INTERFACE_COMPILE_OPTIONS)
    get_target_property(hardening_link ${arg_HARDENING} INTERFACE_LINK_OPTIONS)
    string(GENEX_STRIP "${hardening_compile}" hardening_compile)
    list(REMOVE_ITEM hardening_compile hardening_compile-NOTFOUND)
    list(REMOVE_ITEM hardening_link hardening_link-NOTFOUND)

    set(passed_over "")
    foreach(link IN LISTS arg_CANDIDATES)
        increment_demo_options_of(${link} "${INCREMENT_DEMO_HARDENING}" chosen)
        increment_demo_try_link(${link} "${hardening_compile};${chosen_COMPILE_OPTIONS}"
            "${hardening_link};${chosen_LINK_OPTIONS}" problem warned)
        if(NOT asked AND (warned OR NOT problem STREQUAL "works"))
            set(tried "${chosen_LINK_OPTIONS}")
            increment_demo_ask_linker()
            increment_demo_options_of(${link} "${INCREMENT_DEMO_HARDENING}" chosen)
            if(NOT chosen_LINK_OPTIONS STREQUAL tried)
                increment_demo_try_link(${link} "${hardening_compile};${chosen_COMPILE_OPTIONS}"
                    "${hardening_link};${chosen_LINK_OPTIONS}" problem warned)
            endif()
        endif()
        set(asked ON)
        message(VERBOSE "Link check ${link}: ${problem}")
        if(problem STREQUAL "works")
            if(passed_over)
                list(JOIN passed_over "; " passed_over)
                message(STATUS "Link: ${link} (passed over ${passed_over})")
            else()
                message(STATUS "Link: ${link}")
            endif()
            add_library(${target} INTERFACE)
            target_compile_options(${target} INTERFACE ${chosen_COMPILE_OPTIONS})
            target_link_options(${target} INTERFACE ${chosen_LINK_OPTIONS})
            set(INCREMENT_DEMO_LINK_USED ${link} CACHE INTERNAL "The link in force")
            set(packs OFF)
            set(gc OFF)
            if(link STREQUAL "static-pie" AND INCREMENT_DEMO_LINKER_PACKS_RELOCS)
                set(packs ON)
            endif()
            if(INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
                set(gc ON)
            endif()
            set(INCREMENT_DEMO_PACKS_RELOCATIONS ${packs} CACHE INTERNAL
                "Whether the program's relative relocations are packed")
            set(INCREMENT_DEMO_GC_SECTIONS ${gc} CACHE INTERNAL
                "Whether the linker drops unused sections")
            return()
        endif()
        if(NOT INCREMENT_DEMO_LINK STREQUAL "auto")
            message(FATAL_ERROR "INCREMENT_DEMO_LINK=${link} does not work here: ${problem}. "
                "INCREMENT_DEMO_LINK=auto takes the first link that works.")
        endif()
        list(APPEND passed_over "${link}: ${problem}")
    endforeach()
    list(JOIN passed_over "; " passed_over)
    message(FATAL_ERROR "No link works here: ${passed_over}")
endfunction()
