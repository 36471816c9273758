# What the toolchain does with main.cpp, asked of the compiler itself.
#
# Whether main.cpp is compiled with optimisation:
# a file that compiles only where __OPTIMIZE__ is defined is built with the
# build type's flags. That follows CMAKE_CXX_FLAGS, the environment's CXXFLAGS
# and the build type's own flags, whatever the build type is called: Debug
# with -O2 in CXXFLAGS is optimised, and so is None with -O2.

# increment_demo_optimises(<config> <out>): <out> is ON where <config>'s flags optimise.
function(increment_demo_optimises config out)
    set(directory ${CMAKE_BINARY_DIR}/CMakeFiles/increment_demo_optimisation)
    file(WRITE ${directory}/check.cpp
        "#ifndef __OPTIMIZE__\n#error not optimised\n#endif\nint main() {}\n")
    set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
    # Only compiled: the answer is in the preprocessor, and a link costs as much again.
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    # try_compile keeps its answer in the cache, but the flags may have changed
    # since: it is asked afresh at every configure, as the link is.
    unset(increment_demo_optimised CACHE)
    try_compile(increment_demo_optimised ${directory}/build ${directory}/check.cpp)
    set(${out} ${increment_demo_optimised} PARENT_SCOPE)
    unset(increment_demo_optimised CACHE)
endfunction()

# increment_demo_find_optimisation() sets the cache entry
#   INCREMENT_DEMO_OPTIMISED  a generator-expression condition that holds where
#                             main.cpp is optimised: 1 or 0, or $<CONFIG:...> for
#                             the optimised configurations of a multi-config generator
function(increment_demo_find_optimisation)
    if(CMAKE_CONFIGURATION_TYPES)
        set(optimised_configs "")
        foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
            increment_demo_optimises(${config} optimised)
            if(optimised)
                list(APPEND optimised_configs ${config})
            endif()
        endforeach()
        if(optimised_configs)
            list(JOIN optimised_configs "," optimised_configs)
            set(condition "$<CONFIG:${optimised_configs}>")
            set(shown "${optimised_configs}")
        else()
            set(condition 0)
            set(shown none)
        endif()
    else()
        increment_demo_optimises("${CMAKE_BUILD_TYPE}" optimised)
        if(optimised)
            set(condition 1)
            set(shown yes)
        else()
            set(condition 0)
            set(shown no)
        endif()
    endif()
    message(STATUS "Optimised: ${shown}")
    set(INCREMENT_DEMO_OPTIMISED "${condition}" CACHE INTERNAL
        "Condition under which main.cpp is optimised")
endfunction()

# increment_demo_find_standard_library() sets the cache entry
#   INCREMENT_DEMO_STDLIB  libstdc++ or libc++, the C++ library main.cpp is
#                          built against (clang's -stdlib=libc++ picks the second)
function(increment_demo_find_standard_library)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_QUIET ON)
    unset(INCREMENT_DEMO_IS_LIBCXX CACHE)
    check_cxx_source_compiles("#include <version>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main() {}" INCREMENT_DEMO_IS_LIBCXX)
    if(INCREMENT_DEMO_IS_LIBCXX)
        set(library libc++)
    else()
        set(library libstdc++)
    endif()
    unset(INCREMENT_DEMO_IS_LIBCXX CACHE)
    message(VERBOSE "Standard library: ${library}")
    set(INCREMENT_DEMO_STDLIB ${library} CACHE INTERNAL "The C++ standard library in use")
endfunction()

# increment_demo_find_lto() sets the cache entry
#   INCREMENT_DEMO_LTO  ON where main.cpp's object holds compiler IR rather
#                       than machine code: link-time optimisation, asked for
#                       through CMake or in the flags
function(increment_demo_find_lto)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
    if(CMAKE_INTERPROCEDURAL_OPTIMIZATION OR flags MATCHES "(^| )-flto")
        set(lto ON)
    else()
        set(lto OFF)
    endif()
    message(VERBOSE "Link-time optimisation: ${lto}")
    set(INCREMENT_DEMO_LTO ${lto} CACHE INTERNAL "Whether main.cpp is compiled to compiler IR")
endfunction()

# increment_demo_linker_ignores(<out>): in <out>, the patterns of what a
# linker says of a flag it only warns of, and so does nothing with: GNU ld's
# "warning: -z bogus ignored", lld's "unknown -z value".
function(increment_demo_linker_ignores out)
    set(${out} "warning: -z [^ ]+ ignored" "unknown -z value" PARENT_SCOPE)
endfunction()

# increment_demo_linker_takes(<options> <var>): <var> is true where the linker
# takes each of <options> (LINKER: flags) without a word: a flag it only
# warns of is refused, as one it stops at is.
function(increment_demo_linker_takes options var)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${options})
    increment_demo_linker_ignores(ignored)
    check_cxx_source_compiles("int main() {}" ${var} FAIL_REGEX ${ignored})
endfunction()
