# korvella_venv_with_wheel(DIR PYTHON WHEEL [--system-site-packages]): a fresh
# virtual environment in DIR/venv with nothing in it but the wheel, installed
# offline (and, when asked, the system's packages seen through it).
function(korvella_venv_with_wheel dir python wheel)
  execute_process(COMMAND "${python}" -m venv ${ARGN} "${dir}/venv" RESULT_VARIABLE result
                  ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "no virtual environment: ${said}")
  endif()
  execute_process(COMMAND "${dir}/venv/bin/python" -m pip install --quiet --no-index "${wheel}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pip install failed: ${said}")
  endif()
endfunction()
