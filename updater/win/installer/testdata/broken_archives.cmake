# Makes the broken packed archives the setup program's scenario tests carry,
# each from the updater stand-in, in the layout of the real one (an outer
# BCJ2 + LZMA archive holding the store-only "updater.7z"):
#   no_updater  updater.7z holds bin/other.exe and no bin/updater.exe;
#   dot_dot     updater.7z also holds "../escape.txt", an entry that leaves
#               the folder it is unpacked into;
#   corrupt     the real archive with four bytes of its packed data changed.
# Run as a build step: cmake -DKIND= -DSEVEN_ZIP= -DUPDATER= -DPACKED= -DWORK=
# -DOUTPUT= -P broken_archives.cmake (PACKED: the real archive, for corrupt).

foreach(var KIND SEVEN_ZIP UPDATER WORK OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "broken_archives.cmake: ${var} is not set")
  endif()
endforeach()

set(common -t7z -bd -bso0 -bsp0 -mtm- -mtc- -mta-)
set(bcj2 -m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19 -mb0s0:1 -mb0s1:2 -mb0s2:3)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${cwd}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "broken_archives.cmake: '${ARGN}' failed (${result})")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(REMOVE "${OUTPUT}")
file(MAKE_DIRECTORY "${WORK}/files/bin")

if(KIND STREQUAL "corrupt")
  if(NOT PACKED)
    message(FATAL_ERROR "broken_archives.cmake: PACKED is not set")
  endif()
  file(COPY_FILE "${PACKED}" "${OUTPUT}")
  # Past the 32-byte signature header lies the packed data.
  set(cwd "${WORK}")
  run(sh -c "printf '\\125\\252\\125\\252' | dd of='${OUTPUT}' bs=1 seek=100 conv=notrunc status=none")
  file(REMOVE_RECURSE "${WORK}")
  return()
endif()

if(KIND STREQUAL "no_updater")
  file(COPY_FILE "${UPDATER}" "${WORK}/files/bin/other.exe")
  set(cwd "${WORK}/files")
  run("${SEVEN_ZIP}" a ${common} -mx=0 ../updater.7z bin)
elseif(KIND STREQUAL "dot_dot")
  file(COPY_FILE "${UPDATER}" "${WORK}/files/bin/updater.exe")
  file(WRITE "${WORK}/escape.txt" "written outside the unpack folder\n")
  set(cwd "${WORK}/files")
  # -spf keeps the "../" of the name.
  run("${SEVEN_ZIP}" a ${common} -mx=0 -spf ../updater.7z bin ../escape.txt)
else()
  message(FATAL_ERROR "broken_archives.cmake: unknown KIND ${KIND}")
endif()
set(cwd "${WORK}")
run("${SEVEN_ZIP}" a ${common} ${bcj2} "${OUTPUT}" updater.7z)
file(REMOVE_RECURSE "${WORK}")
