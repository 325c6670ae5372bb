# Installs the built wheel (WHEEL) offline into a fresh virtual environment with
# nothing else in it, then uses it from elsewhere with no library named: the
# module must load the library its wheel carries, and give the program's digits.
set(work "${OUT}")
file(REMOVE_RECURSE "${work}")
# What the program (PROGRAM) says of the same bytes.
file(MAKE_DIRECTORY "${work}/files")
file(WRITE "${work}/files/a" "hello, world")
file(WRITE "${work}/files/b" "hello, World")
execute_process(COMMAND "${PROGRAM}" a b WORKING_DIRECTORY "${work}/files" OUTPUT_VARIABLE report)
if(NOT report MATCHES "Average: ([0-9.]+) %")
  message(FATAL_ERROR "the program: '${report}'")
endif()
set(average "${CMAKE_MATCH_1}")
include(${CMAKE_CURRENT_LIST_DIR}/python_venv.cmake)
korvella_venv_with_wheel("${work}" "${PYTHON}" "${WHEEL}")
unset(ENV{KORVELLA_LIBRARY})
unset(ENV{PYTHONPATH})
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND "${work}/venv/bin/python" -c
  "import korvella, sys; c = korvella.Comparison(); c.feed(b'hello, world', b'hello, World'); s = c.finish(); print(korvella.__file__.startswith(sys.prefix), korvella._library()._name.startswith(sys.prefix), s.size, s.average)"
  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT said STREQUAL "True True 12 ${average}\n")
  message(FATAL_ERROR "the installed module: ${result} '${said}' ${errors}")
endif()
file(REMOVE_RECURSE "${work}")
