# Hardening for the program as users build and ship it, each flag only where
# the compiler or linker accepts it.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# increment_demo_find_hardening(<prefix> ENABLED <bool> OPTIMISED <condition>)
# ENABLED is the user's choice; OPTIMISED the generator-expression condition
# under which main.cpp is optimised (fortify needs optimisation). Sets in the caller:
#   <prefix>_ENABLED          ON when hardening is in force
#   <prefix>_COMPILE_OPTIONS  for main.cpp's compile
#   <prefix>_LINK_OPTIONS     for the program's link
function(increment_demo_find_hardening prefix)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENABLED;OPTIMISED" "")
    set(compile_options "")
    set(link_options "")
    set(enabled OFF)
    if(arg_ENABLED AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        set(enabled ON)
        set(candidate_compile_options
            -fstack-protector-strong  # canaries in functions with arrays or addressed locals
            -fstack-clash-protection  # probes large stack frames so they cannot jump the guard page
            -fcf-protection=full      # x86 CET: indirect-branch and return tracking markers
        )
        foreach(option IN LISTS candidate_compile_options)
            string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_CXX_ACCEPTS_${option}" accepted)
            check_cxx_compiler_flag(${option} ${accepted})
            if(${accepted})
                list(APPEND compile_options ${option})
            endif()
        endforeach()
        list(APPEND compile_options
            # Bounds and precondition checks inside libstdc++ (operator[], front() and the like).
            -D_GLIBCXX_ASSERTIONS
            # Checked glibc string and memory calls. It needs optimisation, and
            # glibc warns without it; level 3 replaces whatever level the flags set.
            "$<${arg_OPTIMISED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")

        set(candidate_link_options
            LINKER:-z,relro       # relocated data made read-only after start-up
            LINKER:-z,now         # every symbol bound at start, so the GOT can be read-only too
            LINKER:-z,noexecstack # the stack is never executable
        )
        foreach(option IN LISTS candidate_link_options)
            string(REPLACE "LINKER:" "" flag "${option}")
            string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_LINKER_ACCEPTS_${flag}" accepted)
            check_linker_flag(CXX ${option} ${accepted})
            if(${accepted})
                list(APPEND link_options ${option})
            endif()
        endforeach()
    endif()
    set(${prefix}_ENABLED ${enabled} PARENT_SCOPE)
    set(${prefix}_COMPILE_OPTIONS "${compile_options}" PARENT_SCOPE)
    set(${prefix}_LINK_OPTIONS "${link_options}" PARENT_SCOPE)
endfunction()
