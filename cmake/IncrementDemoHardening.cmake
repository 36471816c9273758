# Hardening for the program as users build and ship it, each flag only where
# the compiler or linker accepts it. Sets, and leaves nothing else behind:
#   increment_demo_hardened                   ON when INCREMENT_DEMO_HARDENING is in force
#   increment_demo_hardening_compile_options  for the program's object
#   increment_demo_hardening_link_options     for the program's link

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

function(increment_demo_find_hardening)
    set(compile_options "")
    set(link_options "")
    set(hardened OFF)
    if(INCREMENT_DEMO_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        set(hardened ON)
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
            # Checked glibc string and memory calls; glibc warns about it without optimisation.
            "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")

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
    set(increment_demo_hardened ${hardened} PARENT_SCOPE)
    set(increment_demo_hardening_compile_options "${compile_options}" PARENT_SCOPE)
    set(increment_demo_hardening_link_options "${link_options}" PARENT_SCOPE)
endfunction()

increment_demo_find_hardening()
