# How the program is linked. The link is one of:
#   static-pie      one self-relocating file: no dynamic loader at start, still
#                   loaded at a random address; it starts fastest
#   static-runtime  libstdc++ and libgcc linked in, glibc shared
#   shared          everything shared, as the toolchain links by default
# or auto, the first of the three that links and runs here. Each is tried on
# a small iostream program built with the same options, run through
# CMAKE_CROSSCOMPILING_EMULATOR where one is set (only built when
# cross-compiling without one). A link named outright that does not work
# stops configure; auto passes over it and says why.

include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# The options of one link. PIE: every link position-independent, so it is
# loaded at a random address (a static-pie is, always). The PIE flags are
# given by hand, not by CMake's POSITION_INDEPENDENT_CODE: that compiles an
# object library, as main.cpp's is, with -fPIC, code for a shared library
# rather than a program's; and its -pie would follow -static-pie on the link
# line, where GCC takes it to mean a dynamic PIE.
function(increment_demo_options_of link pie compile_options link_options out_prefix)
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
    set(${out_prefix}_COMPILE_OPTIONS "${compile_options}" PARENT_SCOPE)
    set(${out_prefix}_LINK_OPTIONS "${link_options}" PARENT_SCOPE)
endfunction()

# Builds and runs the check program with these options, and sets out_problem
# to "works" or to why not. The answer is cached under a hash of everything
# that decides it, so a change of compiler, flags, options or check is found.
function(increment_demo_try_link link compile_options link_options out_problem)
    # A generator expression cannot reach a configure check. The one among
    # the options, fortify in optimised builds, changes which glibc calls are
    # made, not whether the link works.
    string(GENEX_STRIP "${compile_options}" compile_options)
    # The check is built with the flags of the build type (for a multi-config
    # generator, of its first configuration).
    if(CMAKE_CONFIGURATION_TYPES)
        list(GET CMAKE_CONFIGURATION_TYPES 0 CMAKE_TRY_COMPILE_CONFIGURATION)
    else()
        set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
    endif()
    set(source "#include <iostream>\nint main() { std::cout << 1.5 << std::endl; }\n")

    set(inputs "${CMAKE_CXX_COMPILER}" "${CMAKE_CXX_COMPILER_VERSION}" "${CMAKE_CROSSCOMPILING}"
        "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}"
        "${compile_options}" "${link_options}" "${source}")
    if(DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
        list(APPEND inputs "${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    if(CMAKE_TRY_COMPILE_CONFIGURATION)
        string(TOUPPER "${CMAKE_TRY_COMPILE_CONFIGURATION}" config)
        foreach(flags IN ITEMS CMAKE_CXX_FLAGS_${config} CMAKE_EXE_LINKER_FLAGS_${config})
            if(DEFINED ${flags})
                list(APPEND inputs "${${flags}}")
            endif()
        endforeach()
    endif()
    string(SHA256 key "${inputs}")
    string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_LINK_CHECK_${link}" cached)
    if(DEFINED CACHE{${cached}_KEY})
        if("$CACHE{${cached}_KEY}" STREQUAL key)
            set(${out_problem} "$CACHE{${cached}_PROBLEM}" PARENT_SCOPE)
            return()
        endif()
    endif()

    set(directory ${CMAKE_BINARY_DIR}/CMakeFiles/increment_demo_link_check)
    file(WRITE ${directory}/${link}.cpp "${source}")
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

    if(NOT linked)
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
    elseif(status STREQUAL "FAILED_TO_RUN")
        set(problem "the program it built crashed at start")
    elseif(NOT status EQUAL 0)
        set(problem "the program it built exited with status ${status}")
    elseif(NOT output STREQUAL "1.5\n")
        set(problem "the program it built wrote '${output}' rather than 1.5")
    else()
        set(problem works)
    endif()
    string(REPLACE ";" "," problem "${problem}")
    set(${cached}_KEY "${key}" CACHE INTERNAL "")
    set(${cached}_PROBLEM "${problem}" CACHE INTERNAL "")
    set(${out_problem} "${problem}" PARENT_SCOPE)
endfunction()

# increment_demo_choose_link(<prefix> LINK <link or auto> PIE <bool>
#                            COMPILE_OPTIONS <options>... LINK_OPTIONS <options>...)
# The options are the hardening's, which every link keeps. Prints the link
# in force, and sets in the caller:
#   <prefix>_USED                the link in force (also the cache entry
#                                INCREMENT_DEMO_LINK_USED, which the bench reads)
#   <prefix>_COMPILE_OPTIONS     for main.cpp's compile
#   <prefix>_LINK_OPTIONS        for the program's link
#   <prefix>_PACKS_RELOCATIONS   ON when its relative relocations are packed (DT_RELR)
#   <prefix>_GC_SECTIONS         ON when the linker drops unused sections
function(increment_demo_choose_link prefix)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LINK;PIE" "COMPILE_OPTIONS;LINK_OPTIONS")
    set(links static-pie static-runtime shared)
    if(arg_LINK STREQUAL "auto")
        set(candidates ${links})
    elseif(arg_LINK IN_LIST links)
        set(candidates ${arg_LINK})
    else()
        message(FATAL_ERROR
            "INCREMENT_DEMO_LINK is '${arg_LINK}': use auto, static-pie, static-runtime or shared")
    endif()

    check_linker_flag(CXX LINKER:--gc-sections INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
    # Some linkers take the flag but ignore it with only a warning (binutils
    # 2.40 for aarch64): they are not counted as packing relocations.
    set(CMAKE_REQUIRED_LINK_OPTIONS LINKER:-z,pack-relative-relocs)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("int main() {}" INCREMENT_DEMO_LINKER_PACKS_RELOCS
        FAIL_REGEX "pack-relative-relocs ignored")

    set(passed_over "")
    foreach(link IN LISTS candidates)
        increment_demo_options_of(${link} "${arg_PIE}" "${arg_COMPILE_OPTIONS}" "${arg_LINK_OPTIONS}" chosen)
        increment_demo_try_link(${link} "${chosen_COMPILE_OPTIONS}" "${chosen_LINK_OPTIONS}" problem)
        if(problem STREQUAL "works")
            if(passed_over)
                list(JOIN passed_over "; " passed_over)
                message(STATUS "Link: ${link} (passed over ${passed_over})")
            else()
                message(STATUS "Link: ${link}")
            endif()
            set(INCREMENT_DEMO_LINK_USED ${link} CACHE INTERNAL "The link in force")
            set(${prefix}_USED ${link} PARENT_SCOPE)
            set(${prefix}_COMPILE_OPTIONS "${chosen_COMPILE_OPTIONS}" PARENT_SCOPE)
            set(${prefix}_LINK_OPTIONS "${chosen_LINK_OPTIONS}" PARENT_SCOPE)
            if(link STREQUAL "static-pie" AND INCREMENT_DEMO_LINKER_PACKS_RELOCS)
                set(${prefix}_PACKS_RELOCATIONS ON PARENT_SCOPE)
            else()
                set(${prefix}_PACKS_RELOCATIONS OFF PARENT_SCOPE)
            endif()
            set(${prefix}_GC_SECTIONS ${INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS} PARENT_SCOPE)
            return()
        endif()
        if(NOT arg_LINK STREQUAL "auto")
            message(FATAL_ERROR "INCREMENT_DEMO_LINK=${link} does not work here: ${problem}. "
                "INCREMENT_DEMO_LINK=auto takes the first link that works.")
        endif()
        list(APPEND passed_over "${link}: ${problem}")
    endforeach()
    list(JOIN passed_over "; " passed_over)
    message(FATAL_ERROR "No link works here: ${passed_over}")
endfunction()
