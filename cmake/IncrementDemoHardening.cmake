# Hardening for the program as users build and ship it, each flag only where
# the compiler or linker accepts it. Sets increment_demo_hardened when it is on
# (the link module then makes the program position-independent), sets
# increment_demo_hardening_compile_options and _link_options for the link
# checks, and defines the INTERFACE target increment_demo_hardening with both.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(increment_demo_hardened OFF)
set(increment_demo_hardening_compile_options "")
set(increment_demo_hardening_link_options "")
add_library(increment_demo_hardening INTERFACE)

if(NOT INCREMENT_DEMO_HARDENING OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    return()
endif()
set(increment_demo_hardened ON)

set(candidate_compile_options
    -fstack-protector-strong  # canaries in functions with arrays or addressed locals
    -fstack-clash-protection  # probes large stack frames so they cannot jump the guard page
    -fcf-protection=full      # x86 CET: indirect-branch and return tracking markers
)
foreach(option IN LISTS candidate_compile_options)
    string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_CXX_ACCEPTS_${option}" result)
    check_cxx_compiler_flag(${option} ${result})
    if(${result})
        list(APPEND increment_demo_hardening_compile_options ${option})
    endif()
endforeach()
# Bounds and precondition checks inside libstdc++ (operator[], front() and the like).
list(APPEND increment_demo_hardening_compile_options -D_GLIBCXX_ASSERTIONS)

set(candidate_link_options
    LINKER:-z,relro      # relocated data made read-only after start-up
    LINKER:-z,now        # every symbol bound at start, so the GOT can be read-only too
    LINKER:-z,noexecstack # the stack is never executable
)
foreach(option IN LISTS candidate_link_options)
    string(REPLACE "LINKER:" "" flag "${option}")
    string(MAKE_C_IDENTIFIER "INCREMENT_DEMO_LINKER_ACCEPTS_${flag}" result)
    check_linker_flag(CXX ${option} ${result})
    if(${result})
        list(APPEND increment_demo_hardening_link_options ${option})
    endif()
endforeach()

target_compile_options(increment_demo_hardening INTERFACE
    ${increment_demo_hardening_compile_options}
    # Checked glibc string and memory calls; glibc warns about it without optimisation.
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
target_link_options(increment_demo_hardening INTERFACE ${increment_demo_hardening_link_options})
