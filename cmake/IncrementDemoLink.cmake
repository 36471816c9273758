# How the program is linked. INCREMENT_DEMO_LINK asks for one of:
#   static-pie      one self-relocating file: no dynamic loader at start, still
#                   loaded at a random address (the default: it starts fastest)
#   static-runtime  libstdc++ and libgcc linked in, glibc shared
#   shared          everything shared, as the toolchain links by default
# A link that cannot be built, or builds a program that crashes at start (a
# static-pie under a sanitizer, for one), falls back to the next in that order.
# Sets INCREMENT_DEMO_LINK_USED to the link in force and defines the INTERFACE
# target increment_demo_link; needs the hardening module first.

include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckLinkerFlag)

set(increment_demo_links static-pie static-runtime shared)
if(NOT INCREMENT_DEMO_LINK IN_LIST increment_demo_links)
    message(FATAL_ERROR
        "INCREMENT_DEMO_LINK is '${INCREMENT_DEMO_LINK}': use static-pie, static-runtime or shared")
endif()

# Compile options for the program's object, link options for the program.
set(static-pie_compile_options -fPIE)
set(static-pie_link_options -static-pie)
set(static-runtime_compile_options "")
set(static-runtime_link_options -static-libstdc++ -static-libgcc)
set(shared_compile_options "")
set(shared_link_options "")
# Hardened, the other links are position-independent too, for address randomisation.
if(increment_demo_hardened)
    foreach(link IN ITEMS static-runtime shared)
        list(APPEND ${link}_compile_options -fPIE)
        list(APPEND ${link}_link_options -pie)
    endforeach()
endif()

# Sections the linker can drop one by one, and it drops those nothing uses.
check_linker_flag(CXX LINKER:--gc-sections INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
if(INCREMENT_DEMO_LINKER_ACCEPTS_GC_SECTIONS)
    foreach(link IN LISTS increment_demo_links)
        list(APPEND ${link}_compile_options -ffunction-sections -fdata-sections)
        list(APPEND ${link}_link_options LINKER:--gc-sections)
    endforeach()
endif()
# A static-pie relocates itself at start; packed relative relocations make that
# table a fraction of its size. A dynamic link would need glibc 2.36 to run.
check_linker_flag(CXX LINKER:-z,pack-relative-relocs INCREMENT_DEMO_LINKER_PACKS_RELOCS)
if(INCREMENT_DEMO_LINKER_PACKS_RELOCS)
    list(APPEND static-pie_link_options LINKER:-z,pack-relative-relocs)
endif()

# Does a small iostream program, built as this link with the hardening, link and
# run? (Only link, when what it builds cannot run here.) The answer is kept for
# the compiler and flags it was found with, and found again when they change.
function(increment_demo_check_link link result)
    set(signature "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS};${${link}_compile_options};${${link}_link_options};${increment_demo_hardening_compile_options};${increment_demo_hardening_link_options}")
    set(variable "INCREMENT_DEMO_LINK_WORKS_${link}")
    string(MAKE_C_IDENTIFIER "${variable}" variable)
    if(NOT "${signature}" STREQUAL "${${variable}_SIGNATURE}")
        unset(${variable} CACHE)
        set(${variable}_SIGNATURE "${signature}" CACHE INTERNAL "")
    endif()

    list(JOIN ${link}_compile_options " " compile_flags)
    list(JOIN increment_demo_hardening_compile_options " " hardening_flags)
    set(CMAKE_REQUIRED_FLAGS "${compile_flags} ${hardening_flags}")
    set(CMAKE_REQUIRED_LINK_OPTIONS ${${link}_link_options} ${increment_demo_hardening_link_options})
    set(CMAKE_REQUIRED_QUIET ON)
    set(source [[
        #include <iostream>
        int main() { std::cout << 1.5 << std::endl; }
    ]])
    if(CMAKE_CROSSCOMPILING)
        check_cxx_source_compiles("${source}" ${variable})
    else()
        check_cxx_source_runs("${source}" ${variable})
    endif()
    set(${result} ${${variable}} PARENT_SCOPE)
endfunction()

list(FIND increment_demo_links "${INCREMENT_DEMO_LINK}" first)
list(SUBLIST increment_demo_links ${first} -1 candidates)
foreach(link IN LISTS candidates)
    if(link STREQUAL "shared")
        set(INCREMENT_DEMO_LINK_USED shared)
        break()
    endif()
    increment_demo_check_link(${link} works)
    if(works)
        set(INCREMENT_DEMO_LINK_USED ${link})
        break()
    endif()
endforeach()
if(NOT INCREMENT_DEMO_LINK_USED STREQUAL INCREMENT_DEMO_LINK)
    message(STATUS "A ${INCREMENT_DEMO_LINK} link does not work here: linking ${INCREMENT_DEMO_LINK_USED}")
endif()

add_library(increment_demo_link INTERFACE)
target_compile_options(increment_demo_link INTERFACE ${${INCREMENT_DEMO_LINK_USED}_compile_options})
target_link_options(increment_demo_link INTERFACE ${${INCREMENT_DEMO_LINK_USED}_link_options})
