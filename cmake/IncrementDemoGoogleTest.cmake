# GoogleTest for the unit tests. Debian's library (libgtest-dev) is built
# against libstdc++, and links with any build on libstdc++; a build on libc++
# cannot link it. GoogleTest's own advice is to build it with the project's
# compiler and flags, and Debian ships its source too (googletest), which is
# used there.

# increment_demo_find_googletest(<target> <out>): makes <target> an INTERFACE
# library that links GoogleTest, and sets <out> to empty; or to why there is
# no GoogleTest for this build.
function(increment_demo_find_googletest target out)
    set(${out} "" PARENT_SCOPE)
    set(source /usr/src/googletest)
    increment_demo_package_of(GoogleTest package)
    # CMake's own switch turns GoogleTest off, its source as much as its library.
    if(CMAKE_DISABLE_FIND_PACKAGE_GTest)
        set(${out} "GoogleTest is turned off by CMAKE_DISABLE_FIND_PACKAGE_GTest (Debian: ${package})" PARENT_SCOPE)
        return()
    endif()
    find_package(GTest)
    if(GTest_FOUND AND NOT INCREMENT_DEMO_STDLIB STREQUAL "libc++")
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE GTest::gtest)
        return()
    endif()
    if(GTest_FOUND)
        set(why "the installed GoogleTest is built against libstdc++, and this build uses libc++")
    else()
        # Debian's package for the machine the tests are built for.
        if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
            increment_demo_package_of(GoogleTest-arm64 package)
        endif()
        set(why "GoogleTest is missing (Debian: ${package})")
    endif()

    if(NOT EXISTS ${source}/CMakeLists.txt)
        if(GTest_FOUND)
            increment_demo_package_of(GoogleTest-source package)
            set(${out} "${why}, and its source is missing (Debian: ${package})" PARENT_SCOPE)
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
