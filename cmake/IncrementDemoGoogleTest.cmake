# GoogleTest for the unit tests. Debian's library (libgtest-dev) is built
# against libstdc++ with Debian's compiler; GoogleTest's own advice is to
# build it with the project's compiler and flags, and Debian ships its source
# too (googletest), which is used where the library does not link here.

# The Debian package of <name> in HACKING.md's table of tools, in <out>.
function(increment_demo_package_of name out)
    file(STRINGS ${PROJECT_SOURCE_DIR}/HACKING.md rows REGEX "^\\| ${name} \\| `[^`]+` \\|")
    string(REGEX REPLACE "^\\| [^|]+ \\| `([^`]+)`.*" "\\1" package "${rows}")
    if(NOT package)
        message(FATAL_ERROR "HACKING.md's table of tools has no row for ${name}")
    endif()
    set(${out} ${package} PARENT_SCOPE)
endfunction()

# increment_demo_find_googletest(<target> <out>): makes <target> an INTERFACE
# library that links GoogleTest, and sets <out> to empty; or to why there is
# no GoogleTest for this build.
function(increment_demo_find_googletest target out)
    set(${out} "" PARENT_SCOPE)
    set(source /usr/src/googletest)
    find_package(GTest)
    if(GTest_FOUND)
        set(directory ${CMAKE_BINARY_DIR}/CMakeFiles/increment_demo_googletest)
        file(WRITE ${directory}/check.cpp [[
#include <gtest/gtest.h>
TEST(Check, Links) { EXPECT_EQ(std::string("a") + "b", "ab"); }
int main(int argc, char** argv) { testing::InitGoogleTest(&argc, argv); return RUN_ALL_TESTS(); }
]])
        unset(increment_demo_gtest_links CACHE)
        try_compile(increment_demo_gtest_links ${directory}/build SOURCES ${directory}/check.cpp
            LINK_LIBRARIES GTest::gtest CXX_STANDARD 20 OUTPUT_VARIABLE build_output)
        set(links ${increment_demo_gtest_links})
        unset(increment_demo_gtest_links CACHE)
        if(links)
            add_library(${target} INTERFACE)
            target_link_libraries(${target} INTERFACE GTest::gtest)
            return()
        endif()
        message(VERBOSE "The installed GoogleTest does not link here:\n${build_output}")
        set(why "the installed GoogleTest does not link with this build")
    else()
        # Debian's package for the machine the tests are built for.
        if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
            increment_demo_package_of("GoogleTest for arm64" package)
        else()
            increment_demo_package_of(GoogleTest package)
        endif()
        set(why "GoogleTest not found: Debian's ${package}")
    endif()

    if(NOT EXISTS ${source}/CMakeLists.txt)
        if(GTest_FOUND)
            increment_demo_package_of("GoogleTest's source" package)
            set(${out} "${why}, and its source is not here: Debian's ${package}" PARENT_SCOPE)
        else()
            set(${out} "${why}" PARENT_SCOPE)
        endif()
        return()
    endif()
    message(STATUS "GoogleTest: built from ${source}, as ${why}")
    # Its project enables C too: the C compiler beside this C++ one, which
    # takes the same flags (clang beside clang++, not the system's cc).
    if(NOT CMAKE_C_COMPILER)
        string(REGEX REPLACE "clang\\+\\+" "clang" c_compiler "${CMAKE_CXX_COMPILER}")
        string(REGEX REPLACE "g\\+\\+" "gcc" c_compiler "${c_compiler}")
        if(EXISTS "${c_compiler}" AND NOT c_compiler STREQUAL CMAKE_CXX_COMPILER)
            set(CMAKE_C_COMPILER "${c_compiler}" CACHE FILEPATH "The C compiler, for GoogleTest's project")
        endif()
    endif()
    # Only the library: no GoogleMock, nothing to install, and its own warnings
    # are not the project's to make errors of.
    set(BUILD_GMOCK OFF CACHE BOOL "Builds the googlemock subproject")
    set(INSTALL_GTEST OFF CACHE BOOL "Enable installation of googletest")
    add_subdirectory(${source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    # The target built here, not the installed library's GTest::gtest.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE gtest)
endfunction()
