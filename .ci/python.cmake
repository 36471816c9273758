# Prints the Python 3 interpreter that configure finds for the tests, found
# the same way (cmake/IncrementDemoTests.cmake's increment_demo_find_python):
# the program itself, not a launcher on PATH, such as pyenv's shims. CI runs
# .ci/results.py with it. Prints nothing where there is none.
#
# usage: cmake -P .ci/python.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/IncrementDemoTests.cmake)
increment_demo_find_python(python)
if(python)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${python}")
endif()
