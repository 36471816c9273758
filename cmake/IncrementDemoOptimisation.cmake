# Whether main.cpp is compiled with optimisation, asked of the compiler itself:
# a file that compiles only where __OPTIMIZE__ is defined is built with the
# build type's flags. That follows CMAKE_CXX_FLAGS, the environment's CXXFLAGS
# and the build type's own flags, whatever the build type is called: Debug
# with -O2 in CXXFLAGS is optimised, and so is None with -O2.

# increment_demo_optimises(<config> <out>): <out> is ON where <config>'s
# flags optimise.
function(increment_demo_optimises config out)
    set(directory ${CMAKE_BINARY_DIR}/CMakeFiles/increment_demo_optimisation)
    file(WRITE ${directory}/check.cpp
        "#ifndef __OPTIMIZE__\n#error not optimised\n#endif\nint main() {}\n")
    set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
    # try_compile caches its result under this name, but the flags may have
    # changed since: it is asked afresh at every configure.
    unset(increment_demo_optimised CACHE)
    try_compile(increment_demo_optimised ${directory}/build ${directory}/check.cpp)
    set(optimised ${increment_demo_optimised})
    unset(increment_demo_optimised CACHE)
    if(optimised)
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

# increment_demo_find_optimisation(<prefix>) sets in the caller:
#   <prefix>_CONDITION  a generator-expression condition that holds where main.cpp
#                       is optimised: 1 or 0, or $<CONFIG:...> for a multi-config generator
#   <prefix>_OPTIMISED  ON or OFF, for a single-config generator
#   <prefix>_CONFIGS, <prefix>_UNOPTIMISED_CONFIGS
#                       the configurations that are and are not, for a multi-config
#                       one (empty for a single-config one)
function(increment_demo_find_optimisation prefix)
    set(${prefix}_CONFIGS "" PARENT_SCOPE)
    set(${prefix}_UNOPTIMISED_CONFIGS "" PARENT_SCOPE)
    set(${prefix}_OPTIMISED OFF PARENT_SCOPE)
    if(NOT CMAKE_CONFIGURATION_TYPES)
        increment_demo_optimises("${CMAKE_BUILD_TYPE}" optimised)
        set(${prefix}_OPTIMISED ${optimised} PARENT_SCOPE)
        if(optimised)
            set(${prefix}_CONDITION 1 PARENT_SCOPE)
        else()
            set(${prefix}_CONDITION 0 PARENT_SCOPE)
        endif()
        return()
    endif()
    set(optimised_configs "")
    set(unoptimised_configs "")
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
        increment_demo_optimises(${config} optimised)
        if(optimised)
            list(APPEND optimised_configs ${config})
        else()
            list(APPEND unoptimised_configs ${config})
        endif()
    endforeach()
    set(${prefix}_CONFIGS "${optimised_configs}" PARENT_SCOPE)
    set(${prefix}_UNOPTIMISED_CONFIGS "${unoptimised_configs}" PARENT_SCOPE)
    if(optimised_configs)
        list(JOIN optimised_configs "," configs)
        set(${prefix}_CONDITION "$<CONFIG:${configs}>" PARENT_SCOPE)
    else()
        set(${prefix}_CONDITION 0 PARENT_SCOPE)
    endif()
endfunction()
