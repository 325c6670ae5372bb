# Installs into PREFIX (or unpacks the library's Debian packages, DEBS, there),
# then builds a program of someone else's against the
# installed library, found as a CMake package (shared and static) and through
# pkg-config, runs each and expects the digits that the korvella program (PROGRAM)
# prints for the same bytes.
file(REMOVE_RECURSE "${PREFIX}")
file(MAKE_DIRECTORY "${PREFIX}/files")
file(WRITE "${PREFIX}/files/a" "hello, world")
file(WRITE "${PREFIX}/files/b" "hello, World")
execute_process(COMMAND "${PROGRAM}" a b WORKING_DIRECTORY "${PREFIX}/files"
                OUTPUT_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT report MATCHES
   "Precise: ([0-9.]+) %.*Statistical: ([0-9.]+) %.*Average: ([0-9.]+) %")
  message(FATAL_ERROR "the program: status ${status}, '${report}'")
endif()
set(EXPECTED "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")
if(DEBS)
  # The library's Debian packages, unpacked where dpkg would put their files.
  set(installed "${PREFIX}/root/usr")
  foreach(deb IN LISTS DEBS)
    execute_process(COMMAND dpkg-deb --extract "${deb}" "${PREFIX}/root" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "unpacking ${deb} failed: ${result}")
    endif()
  endforeach()
else()
  set(installed "${PREFIX}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${result}")
  endif()
endif()

function(run_and_check what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "${EXPECTED}\n")
    message(FATAL_ERROR "${what}: status ${status}, output '${output}' ${errors}, expected '${EXPECTED}'")
  endif()
endfunction()

set(build "${PREFIX}/consumer-build")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER}" -B "${build}" -G Ninja
                        "-DCMAKE_PREFIX_PATH=${installed}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
                        "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed: ${said}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the consumer failed: ${said}")
endif()
run_and_check("find_package, shared" "${build}/compare_bytes")
run_and_check("find_package, static" "${build}/compare_bytes_static")
run_and_check("built against the 1.0 header" "${build}/compare_bytes_1_0")
# It binds the functions of 1.0 under 1.0's symbol version.
execute_process(COMMAND nm -D "${build}/compare_bytes_1_0" OUTPUT_VARIABLE imported)
if(NOT imported MATCHES "korvella_finish@KORVELLA_1\n")
  message(FATAL_ERROR "the 1.0 program's imports: ${imported}")
endif()
# The plug-in exports no C++ symbol of the library's (namespace korvella).
execute_process(COMMAND nm -D --defined-only "${build}/libkorvella_plugin.so"
                OUTPUT_VARIABLE exported RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT exported MATCHES "korvella_finish")
  message(FATAL_ERROR "the plug-in's symbols: ${result} ${exported}")
endif()
string(REGEX MATCHALL "[^\n]*_ZN[A-Z]*8korvella[^\n]*" internal "${exported}")
if(internal)
  message(FATAL_ERROR "the plug-in exports the library's C++ symbols: ${internal}")
endif()

if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${installed}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs korvella OUTPUT_VARIABLE flags
                  RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config knows no korvella")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND "${C_COMPILER}" "${CONSUMER}/compare_bytes.c" ${flags}
                          -o "${build}/compare_bytes_pc" RESULT_VARIABLE result ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building with pkg-config's flags failed: ${said}")
  endif()
  set(ENV{LD_LIBRARY_PATH} "${installed}/${LIBDIR}")
  run_and_check("pkg-config" "${build}/compare_bytes_pc")
  # A wholly static program, as the README says to build one.
  execute_process(COMMAND "${PKG_CONFIG}" --static --cflags --libs korvella OUTPUT_VARIABLE flags
                  RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND "${C_COMPILER}" -static "${CONSUMER}/compare_bytes.c" ${flags}
                          -o "${build}/compare_bytes_pc_static" RESULT_VARIABLE result
                          ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building statically with pkg-config's flags failed: ${said}")
  endif()
  execute_process(COMMAND readelf -d "${build}/compare_bytes_pc_static" OUTPUT_VARIABLE needed
                  ERROR_QUIET)
  if(needed MATCHES "NEEDED")
    message(FATAL_ERROR "the static build needs shared libraries: ${needed}")
  endif()
  run_and_check("pkg-config, static" "${build}/compare_bytes_pc_static")
endif()
file(REMOVE_RECURSE "${PREFIX}")
