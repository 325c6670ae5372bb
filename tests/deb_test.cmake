# Packs the Debian package into OUT, checks that SHA256SUMS names it with its sum,
# and runs lintian on it: nothing may be said but the default maintainer's address
# (the distributor sets their own).
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}")
endif()
file(GLOB packages "${OUT}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, got: ${packages}")
endif()
get_filename_component(name "${packages}" NAME)
file(SHA256 "${packages}" sum)
file(READ "${OUT}/SHA256SUMS" sums)
if(NOT sums STREQUAL "${sum}  ${name}\n")
  message(FATAL_ERROR "SHA256SUMS holds '${sums}', not the sum of ${name}")
endif()
execute_process(COMMAND "${LINTIAN}" --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog
                        "${packages}"
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE errors)
string(REGEX REPLACE "[^\n]*running with root privileges is not recommended![^\n]*\n?" "" errors "${errors}")
if(NOT status EQUAL 0 OR NOT said STREQUAL "" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "lintian (${status}): ${said}${errors}")
endif()
file(REMOVE_RECURSE "${OUT}")
