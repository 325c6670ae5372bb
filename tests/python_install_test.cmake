# Installs the Python module offline into a fresh virtual environment (with the
# system's packages, setuptools among them) from a copy of python/, then uses it
# from there with the built library.
set(work "${OUT}")
file(REMOVE_RECURSE "${work}")
file(COPY "${SOURCE}/" DESTINATION "${work}/source")
execute_process(COMMAND "${PYTHON}" -m venv --system-site-packages "${work}/venv"
                RESULT_VARIABLE result ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "no virtual environment: ${said}")
endif()
execute_process(COMMAND "${work}/venv/bin/python" -m pip install --quiet --no-index
                        --no-build-isolation "${work}/source"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pip install failed: ${said}")
endif()
set(ENV{KORVELLA_LIBRARY} "${LIBRARY}")
execute_process(COMMAND "${work}/venv/bin/python" -c
  "import korvella, sys; c = korvella.Comparison(); c.feed(b'abc', b'abc'); s = c.finish(); print(korvella.__file__.startswith(sys.prefix), s.size, s.precise)"
  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT said STREQUAL "True 3 100.000000000000000\n")
  message(FATAL_ERROR "the installed module: ${result} '${said}' ${errors}")
endif()
file(REMOVE_RECURSE "${work}")
