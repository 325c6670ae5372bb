# Packs the Debian packages into OUT: the program (korvella), the shared library
# (libkorvella1) and what building against it takes (libkorvella-dev). Checks that
# SHA256SUMS names each with its sum, that each holds what it should, that the
# library's package brings its shlibs and the ldconfig trigger and no maintainer
# script, and runs lintian on them: nothing may be said but the default
# maintainer's address (the distributor sets their own). With CONSUMER given, a
# program of someone else's is built against the library's two packages, unpacked.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result} ${said}")
endif()

file(READ "${OUT}/SHA256SUMS" sums)
file(GLOB packages RELATIVE "${OUT}" "${OUT}/*.deb")
list(SORT packages)
set(names "")
set(expectedSums "")
foreach(package IN LISTS packages)
  string(REGEX REPLACE "_.*" "" name "${package}")
  list(APPEND names ${name})
  file(SHA256 "${OUT}/${package}" sum)
  list(APPEND expectedSums "${sum}  ${package}\n")
endforeach()
if(NOT names STREQUAL "korvella;libkorvella-dev;libkorvella1")
  message(FATAL_ERROR "expected korvella, libkorvella-dev and libkorvella1, got: ${packages}")
endif()
string(REGEX MATCHALL "[^\n]+\n" lines "${sums}")
list(SORT lines)
list(SORT expectedSums)
if(NOT lines STREQUAL expectedSums)
  message(FATAL_ERROR "SHA256SUMS holds '${sums}', not '${expectedSums}'")
endif()

# deb_query(OUT OPTION PACKAGE [NAME...]): what dpkg-deb OPTION says of PACKAGE.
function(deb_query out what package)
  execute_process(COMMAND dpkg-deb ${what} "${OUT}/${package}" ${ARGN}
                  OUTPUT_VARIABLE answer RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb ${what} ${package} ${ARGN}: ${result}")
  endif()
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# What each package must hold and must not: paths as regular expressions.
set(holds_korvella "/usr/bin/korvella$" "/usr/share/man/man1/korvella.1.gz$"
                   "/usr/bin/korvella-scan$" "/usr/share/man/man1/korvella-scan.1.gz$"
                   "/usr/bin/korvella-map$" "/usr/share/man/man1/korvella-map.1.gz$"
                   "/usr/share/doc/korvella/copyright$")
set(lacks_korvella "libkorvella" "include/")
set(holds_libkorvella1 "/usr/lib/[^/]+-linux-gnu/libkorvella.so.1 -> "
                       "/usr/lib/[^/]+-linux-gnu/libkorvella.so.1.3.0$"
                       "/usr/share/doc/libkorvella1/copyright$")
set(lacks_libkorvella1 "libkorvella.so -> " "\\.a$" "include/" "/bin/" "pkgconfig")
set(holds_libkorvella-dev "/usr/include/korvella.h$"
                          "/usr/lib/[^/]+-linux-gnu/libkorvella.so -> libkorvella.so.1$"
                          "/usr/lib/[^/]+-linux-gnu/libkorvella.a$"
                          "/usr/lib/[^/]+-linux-gnu/pkgconfig/korvella.pc$"
                          "/usr/lib/[^/]+-linux-gnu/cmake/korvella/korvellaConfig.cmake$"
                          "/usr/share/man/man3/korvella.3.gz$"
                          "/usr/share/doc/libkorvella-dev/copyright$")
set(lacks_libkorvella-dev "libkorvella.so.1.[0-9.]+$" "/bin/")
foreach(package IN LISTS packages)
  string(REGEX REPLACE "_.*" "" name "${package}")
  deb_query(listing --contents ${package})
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(path IN LISTS holds_${name})
    set(found FALSE)
    foreach(entry IN LISTS listing)
      if(entry MATCHES "${path}")
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${package} lacks ${path}")
    endif()
  endforeach()
  foreach(path IN LISTS lacks_${name})
    foreach(entry IN LISTS listing)
      if(entry MATCHES "${path}")
        message(FATAL_ERROR "${package} should not hold ${entry}")
      endif()
    endforeach()
  endforeach()
endforeach()

list(GET packages 2 library)
list(GET packages 1 development)
deb_query(shlibs --info ${library} shlibs)
deb_query(triggers --info ${library} triggers)
deb_query(version --field ${library} Version)
foreach(answer version shlibs triggers)
  string(STRIP "${${answer}}" ${answer})
endforeach()
if(NOT shlibs STREQUAL "libkorvella 1 libkorvella1 (>= ${version})")
  message(FATAL_ERROR "${library}'s shlibs: '${shlibs}'")
endif()
if(NOT triggers STREQUAL "activate-noawait ldconfig")
  message(FATAL_ERROR "${library}'s triggers: '${triggers}'")
endif()
deb_query(scripts --info ${library})
if(scripts MATCHES "postinst|postrm|preinst|prerm")
  message(FATAL_ERROR "${library} has maintainer scripts: ${scripts}")
endif()
deb_query(depends --field ${development} Depends)
string(STRIP "${depends}" depends)
if(NOT depends STREQUAL "libkorvella1 (= ${version})")
  message(FATAL_ERROR "${development} depends on '${depends}'")
endif()

list(TRANSFORM packages PREPEND "${OUT}/")
execute_process(COMMAND "${LINTIAN}" --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog
                        ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE errors)
string(REGEX REPLACE "[^\n]*running with root privileges is not recommended![^\n]*\n?" "" errors "${errors}")
if(NOT status EQUAL 0 OR NOT said STREQUAL "" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "lintian (${status}): ${said}${errors}")
endif()

if(CONSUMER)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DDEBS=${OUT}/${library};${OUT}/${development}"
                          -DPREFIX=${OUT}/consumer-test -DCONSUMER=${CONSUMER}
                          -DC_COMPILER=${C_COMPILER} -DCXX_COMPILER=${CXX_COMPILER}
                          -DPKG_CONFIG=${PKG_CONFIG} -DLIBDIR=${LIBDIR} -DPROGRAM=${PROGRAM}
                          -P ${CMAKE_CURRENT_LIST_DIR}/library_install_test.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the library's packages, unpacked: ${said}")
  endif()
endif()
file(REMOVE_RECURSE "${OUT}")
