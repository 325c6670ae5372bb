# Installs the built wheel (WHEEL) offline into a fresh virtual environment and has
# Debian's mypy (run by MYPY_PYTHON) check, with --strict, a small typed program
# against it (TYPING/typed_example.py: nothing to say) and calls its annotations
# refuse (TYPING/typed_misuse.py: each one reported).
set(work "${OUT}")
file(REMOVE_RECURSE "${work}")
include(${CMAKE_CURRENT_LIST_DIR}/python_venv.cmake)
korvella_venv_with_wheel("${work}" "${PYTHON}" "${WHEEL}")
unset(ENV{PYTHONPATH})
unset(ENV{MYPYPATH})
set(mypy "${MYPY_PYTHON}" -m mypy --strict --no-incremental --cache-dir=/dev/null
         --python-executable "${work}/venv/bin/python")
execute_process(COMMAND ${mypy} "${TYPING}/typed_example.py" WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "mypy --strict on a typed program: ${said}")
endif()
execute_process(COMMAND ${mypy} "${TYPING}/typed_misuse.py" WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
foreach(line 4 5 6 7)
  if(NOT said MATCHES "typed_misuse.py:${line}: error: (Incompatible|Argument)")
    message(FATAL_ERROR "mypy let line ${line} of typed_misuse.py through: ${said}")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
