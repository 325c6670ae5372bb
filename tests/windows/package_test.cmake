# Packs the Windows zip into OUT, checks SHA256SUMS beside it and that it holds
# korvella.exe, korvella-scan.exe, korvella-map.exe, the README, the license, korvella.dll with its import library and
# header, the Python module's wheel with korvella.dll inside, and nothing else, and runs the packed program (with RUN, the emulator, its
# parts separated by "|"): without a DLL beside it, it must start and print its
# banner and usage line.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}")
endif()
set(top korvella-${VERSION}-win64)
if(NOT EXISTS "${OUT}/${top}.zip")
  file(GLOB made "${OUT}/*")
  message(FATAL_ERROR "no ${top}.zip, but: ${made}")
endif()
file(SHA256 "${OUT}/${top}.zip" sum)
file(READ "${OUT}/SHA256SUMS" sums)
if(NOT sums STREQUAL "${sum}  ${top}.zip\n")
  message(FATAL_ERROR "SHA256SUMS holds '${sums}', not the zip's sum")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${top}.zip" WORKING_DIRECTORY "${OUT}"
                OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" listing "${listing}")
list(REMOVE_ITEM listing "")
list(SORT listing)
if(NOT listing STREQUAL
   "${top}/LICENSE;${top}/README.md;${top}/korvella-${VERSION}-py3-none-win_amd64.whl;${top}/korvella-map.exe;${top}/korvella-scan.exe;${top}/korvella.dll;${top}/korvella.exe;${top}/korvella.h;${top}/libkorvella.dll.a")
  message(FATAL_ERROR "the zip holds: ${listing}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${top}.zip" WORKING_DIRECTORY "${OUT}")
string(REPLACE "|" ";" run "${RUN}")
execute_process(COMMAND ${run} "${OUT}/${top}/korvella.exe" RESULT_VARIABLE status
                OUTPUT_VARIABLE output)
# CMake folds CR LF into LF when it captures output; the bytes are checked elsewhere.
string(REPLACE "\r" "" output "${output}")
set(expected "korvella 1.3 - measures how alike two files are\nUsage: korvella.exe <file1> <file2>\n")
if(NOT status EQUAL 1 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "packed korvella.exe: status ${status}, output '${output}'")
endif()
# korvella-scan.exe stands on its own too.
execute_process(COMMAND ${run} "${OUT}/${top}/korvella-scan.exe" --version RESULT_VARIABLE status
                OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^korvella-scan [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "packed korvella-scan.exe: status ${status}, output '${output}'")
endif()
# And korvella-map.exe, tested under Wine, with the map of two files.
file(WRITE "${OUT}/one" "abcdefgh")
file(WRITE "${OUT}/two" "abcXefgY")
execute_process(COMMAND ${run} "${OUT}/${top}/korvella-map.exe" -r -f csv one two
                WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "offset,length,differing\n3,1,1\n7,1,1\n")
  message(FATAL_ERROR "packed korvella-map.exe: status ${status}, output '${output}'")
endif()
file(REMOVE_RECURSE "${OUT}")
