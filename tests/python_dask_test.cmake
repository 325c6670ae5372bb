# Installs the built wheel (WHEEL) offline into a virtual environment that sees the
# system's packages, and runs korvella.scan on a Dask LocalCluster there
# (SCRIPT, python/tests/cluster/scan_on_dask.py), with no library named: the
# workers load the wheel's own.
set(work "${OUT}")
file(REMOVE_RECURSE "${work}")
include(${CMAKE_CURRENT_LIST_DIR}/python_venv.cmake)
korvella_venv_with_wheel("${work}" "${PYTHON}" "${WHEEL}" --system-site-packages)
unset(ENV{KORVELLA_LIBRARY})
unset(ENV{PYTHONPATH})
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND "${work}/venv/bin/python" "${SCRIPT}" WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "korvella.scan on a Dask LocalCluster: ${result} ${said} ${errors}")
endif()
message(STATUS "${said}")
file(REMOVE_RECURSE "${work}")
