# cmake -DSOURCE=<the tree> -P tree_test.cmake
# Each part of the tree includes only what it may use, each include found under
# one of its roots: the library (lib/) itself and its header; what the programs
# share (programs/common/) itself; each program the library's header, common/
# and its own folder. The build's include paths say the same; this is the second
# guard, for an include that a path given by mistake would let through.
set(parts
  "lib|lib,include"
  "programs/common|programs/common"
  "programs/korvella-scan|include,programs/common,programs/korvella-scan"
  "programs/korvella-map|include,programs/common,programs/korvella-map"
  "programs/korvella|include,programs/common,programs/korvella")
set(faults "")
foreach(part ${parts})
  string(REPLACE "|" ";" fields "${part}")
  list(GET fields 0 folder)
  list(GET fields 1 roots)
  string(REPLACE "," ";" roots "${roots}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp")
  list(LENGTH files count)
  if(count LESS 3)
    message(FATAL_ERROR "only ${count} files found under ${SOURCE}/${folder}")
  endif()
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      set(found FALSE)
      # A way up out of the roots would reach anything.
      set(look_in ${roots})
      if(included MATCHES "(^|/)\\.\\.(/|$)")
        set(look_in "")
      endif()
      foreach(root ${look_in})
        if(EXISTS "${SOURCE}/${root}/${included}")
          set(found TRUE)
        endif()
      endforeach()
      if(NOT found)
        file(RELATIVE_PATH shown "${SOURCE}" "${file}")
        list(APPEND faults "${shown}: ${line} (may use ${roots})")
      endif()
    endforeach()
  endforeach()
  message(STATUS "${count} files of ${folder} include only what they may use")
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes out of bounds:\n  ${text}")
endif()
