# How the program is linked. INCREMENT_DEMO_LINK is one of:
#   auto            the first of the three below that links and runs here (the default)
#   static-pie      one self-relocating file: no dynamic loader at start, still
#                   loaded at a random address; it starts fastest
#   static-runtime  libstdc++ and libgcc linked in, glibc shared
#   shared          everything shared, as the toolchain links by default
# Each is tried on a small iostream program built with the same options (only
# built, when cross-compiling). A link named outright that does not work stops
# configure; auto passes over it and says why. Needs the hardening module
# first. Sets, and leaves nothing else behind:
#   INCREMENT_DEMO_LINK_USED              (cache) the link in force
#   increment_demo_link_compile_options   for the program's object, hardening included
#   increment_demo_link_options           for the program's link, hardening included

include(CheckLinkerFlag)

# The options of one link, the hardening's included.
function(increment_demo_options_of link out_compile_options out_link_options)
    set(compile_options ${increment_demo_hardening_compile_options})
    set(link_options ${increment_demo_hardening_link_options})
    # Position-independent, so it is loaded at a random address: a static-pie
    # always, the other links when hardened.
    if(link STREQUAL "static-pie" OR increment_demo_hardened)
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
        if(increment_demo_hardened)
            list(APPEND link_options -pie)
        endif()
    endif()
    # Drops the sections that nothing uses: 0.6 MB of a static-pie's libc and libstdc++.
    if(INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
        list(APPEND link_options LINKER:--gc-sections)
    endif()
    set(${out_compile_options} "${compile_options}" PARENT_SCOPE)
    set(${out_link_options} "${link_options}" PARENT_SCOPE)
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
    if(CMAKE_CROSSCOMPILING)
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

function(increment_demo_choose_link)
    set(links static-pie static-runtime shared)
    if(INCREMENT_DEMO_LINK STREQUAL "auto")
        set(candidates ${links})
    elseif(INCREMENT_DEMO_LINK IN_LIST links)
        set(candidates ${INCREMENT_DEMO_LINK})
    else()
        message(FATAL_ERROR
            "INCREMENT_DEMO_LINK is '${INCREMENT_DEMO_LINK}': use auto, static-pie, static-runtime or shared")
    endif()

    check_linker_flag(CXX LINKER:--gc-sections INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
    check_linker_flag(CXX LINKER:-z,pack-relative-relocs INCREMENT_DEMO_LINKER_PACKS_RELOCS)

    set(passed_over "")
    foreach(link IN LISTS candidates)
        increment_demo_options_of(${link} compile_options link_options)
        increment_demo_try_link(${link} "${compile_options}" "${link_options}" problem)
        if(problem STREQUAL "works")
            if(passed_over)
                list(JOIN passed_over "; " passed_over)
                message(STATUS "Link: ${link} (passed over ${passed_over})")
            else()
                message(STATUS "Link: ${link}")
            endif()
            set(INCREMENT_DEMO_LINK_USED ${link} CACHE INTERNAL "The link in force")
            set(increment_demo_link_compile_options "${compile_options}" PARENT_SCOPE)
            set(increment_demo_link_options "${link_options}" PARENT_SCOPE)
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

increment_demo_choose_link()
