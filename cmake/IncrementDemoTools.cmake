# tools.txt, read for the build: the one reader of it in CMake. A row
# is a line that is not a comment: the tool, its Debian package, who needs it
# and what for, separated by blanks, as the shell's tools.sh reads it.

# increment_demo_tool_rows(<out>): each row in <out>, as "TOOL|PACKAGE|NEEDED_BY|PURPOSE".
# A ";" in a purpose, which would split CMake's list, is read as ",".
function(increment_demo_tool_rows out)
    file(STRINGS ${PROJECT_SOURCE_DIR}/tools.txt lines)
    set(rows "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*([^# \t][^ \t]*)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]*(.*)$")
            string(REPLACE ";" "," purpose "${CMAKE_MATCH_4}")
            list(APPEND rows "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${purpose}")
        endif()
    endforeach()
    set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# increment_demo_package_table(<out>): every tool and its package, as the
# words "TOOL=PACKAGE ...", which every test is handed: the table is read
# here, once, and the tests read nothing of tools.txt.
function(increment_demo_package_table out)
    increment_demo_tool_rows(rows)
    set(table "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^([^|]*)[|]([^|]*)[|].*" "\\1=\\2" pair "${row}")
        list(APPEND table "${pair}")
    endforeach()
    list(JOIN table " " table)
    set(${out} "${table}" PARENT_SCOPE)
endfunction()

# increment_demo_package_of(<tool> <out>): <tool>'s package, in <out>; a
# missing row stops configure.
function(increment_demo_package_of tool out)
    increment_demo_tool_rows(rows)
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 row_tool)
        if(row_tool STREQUAL tool)
            list(GET fields 1 package)
            set(${out} ${package} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "tools.txt has no row for ${tool}")
endfunction()
