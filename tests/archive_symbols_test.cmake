# cmake -DNM=nm -DLIBRARY=libkorvella.a -DOTHERS=a.a;b.a -P archive_symbols_test.cmake
# libkorvella's archive holds the core alone: none of the korvella symbols that the
# program's archives and the tests' plain sweep define (strong definitions; inline
# functions of the standard library may be in both), and none of the program's
# process machinery by name, wherever its code may have gone.
cmake_minimum_required(VERSION 3.25)

function(defined_symbols archive out)
  execute_process(COMMAND ${NM} --defined-only --extern-only ${archive}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ [TDBR] [^\n]+" lines "${listing}")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]+ [TDBR] " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_symbols(${LIBRARY} library)
if(NOT "korvella_compare_files" IN_LIST library)
  message(FATAL_ERROR "no korvella_compare_files in ${LIBRARY}: the listing was not read")
endif()
set(shared "")
foreach(name IoErrorPending StoreIoError TakeIoError StartProcess EndProcess OpenLogForAppend
        CloseLog TruncateTo RaiseFloatingPointTrap CaptureCallerSite StandardOutput WriteText
        CheckIo AbortRun ConsoleOut EndRun AccumulatePlain)
  # The name whole, as the mangling writes it: its length, then the name.
  string(LENGTH "${name}" length)
  foreach(symbol ${library})
    if(symbol MATCHES "[^0-9]${length}${name}")
      list(APPEND shared "${symbol} (the program's ${name})")
    endif()
  endforeach()
endforeach()
foreach(archive ${OTHERS})
  defined_symbols(${archive} names)
  foreach(name ${names})
    # korvella's own C++ (namespace korvella, however mangled for the target).
    if(name MATCHES "8korvella" AND name IN_LIST library)
      list(APPEND shared "${name} (from ${archive})")
    endif()
  endforeach()
endforeach()
if(shared)
  list(JOIN shared "\n  " text)
  message(FATAL_ERROR "libkorvella holds what is not the core's:\n  ${text}")
endif()
message(STATUS "libkorvella holds none of the program's or the tests' symbols")
