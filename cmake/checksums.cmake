# Run by cpack after it has made its packages (CPACK_POST_BUILD_SCRIPTS): writes
# SHA256SUMS beside them, as release pages do, keeping the lines of packages made
# by an earlier cpack run in the same place (a DEB, then a TGZ).
if(NOT CPACK_PACKAGE_FILES)
  return()
endif()
# The packages are hashed where cpack made them, before it moves them to the
# package directory, where the sums go.
set(sums "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
set(lines "")
if(EXISTS "${sums}")
  file(STRINGS "${sums}" lines)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 "${package}" sum)
  get_filename_component(name "${package}" NAME)
  list(FILTER lines EXCLUDE REGEX "  ${name}$")
  list(APPEND lines "${sum}  ${name}")
endforeach()
list(SORT lines)
list(JOIN lines "\n" text)
file(WRITE "${sums}" "${text}\n")
message(STATUS "checksums: ${sums}")
