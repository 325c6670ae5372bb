# Installs into PREFIX, then checks the files and runs the installed program.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
foreach(file bin/korvella share/man/man1/korvella.1.gz bin/korvella-scan
             share/man/man1/korvella-scan.1.gz bin/korvella-map share/man/man1/korvella-map.1.gz
             share/doc/korvella/copyright
             share/doc/korvella/changelog.gz)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "missing after install: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/korvella" RESULT_VARIABLE status OUTPUT_VARIABLE output)
# CMake folds CR LF into LF when it captures output; the bytes are checked elsewhere.
string(REPLACE "\r" "" output "${output}")
set(expected "korvella 1.3 - measures how alike two files are\nUsage: korvella.exe <file1> <file2>\n")
if(NOT status EQUAL 1 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "installed korvella: status ${status}, output '${output}'")
endif()
# korvella-scan stands on its own, the library inside.
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/korvella-scan" --version RESULT_VARIABLE status
                OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^korvella-scan [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installed korvella-scan: status ${status}, output '${output}'")
endif()
# So does korvella-map.
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/korvella-map" --version RESULT_VARIABLE status
                OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^korvella-map [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installed korvella-map: status ${status}, output '${output}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
