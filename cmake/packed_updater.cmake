# The setup program's packed archive: an outer 7z archive (BCJ2 + LZMA)
# holding one store-only 7z archive "updater.7z", which holds
# bin/updater.exe.
#
# kv_packed_updater_archive(<output-var> UPDATER <target> [NAME <file name>])
#   Adds a build step that makes the archive from the executable <target>
#   (staged as bin/updater.exe, executable) and sets <output-var> to the
#   outer archive's path, "<binary dir>/packed_updater_<target>/<file name>"
#   (default file name UPDATER.PACKED.7Z, the name of the setup program's
#   resource). It also adds the target <target>_packed_archive that builds
#   the archive: a target that embeds it (through a resource manifest, say)
#   names that target in add_dependencies, so the archive exists before its
#   resources are written. One archive is made per <target>: a later call
#   for the same <target> (from any folder) gives the first call's path.
#
# Both layers are made afresh on every build (7zz would otherwise update an
# archive left by an earlier build) and store no times, so the same
# executable gives the same bytes. Needs 7zz (the Debian package 7zip).
#
# Run with `cmake -P` this file is the build step itself (see below).

if(CMAKE_SCRIPT_MODE_FILE)
  # The build step: -DSEVEN_ZIP= -DUPDATER= -DWORK= -DOUTPUT=.
  foreach(var SEVEN_ZIP UPDATER WORK OUTPUT)
    if(NOT ${var})
      message(FATAL_ERROR "packed_updater.cmake: ${var} is not set")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${WORK}")
  file(REMOVE "${OUTPUT}")
  file(MAKE_DIRECTORY "${WORK}/bin")
  file(COPY_FILE "${UPDATER}" "${WORK}/bin/updater.exe")
  file(CHMOD "${WORK}/bin/updater.exe"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
  # -mtm- -mtc- -mta-: no times, for the same bytes from the same input.
  set(common -t7z -bd -bso0 -bsp0 -mtm- -mtc- -mta-)
  execute_process(
    COMMAND "${SEVEN_ZIP}" a ${common} -mx=0 updater.7z bin
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "7zz could not make updater.7z (${result})")
  endif()
  # Executable code goes through BCJ2's four streams: the main stream with
  # a large dictionary, the call and jump streams with small ones.
  execute_process(
    COMMAND "${SEVEN_ZIP}" a ${common} -m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19
            -mb0s0:1 -mb0s1:2 -mb0s2:3 "${OUTPUT}" updater.7z
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "7zz could not make ${OUTPUT} (${result})")
  endif()
  file(REMOVE_RECURSE "${WORK}")
  return()
endif()

include_guard(GLOBAL)

function(kv_packed_updater_archive output_var)
  cmake_parse_arguments(ARG "" "UPDATER;NAME" "" ${ARGN})
  if(NOT ARG_UPDATER)
    message(FATAL_ERROR "kv_packed_updater_archive: UPDATER <target> is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kv_packed_updater_archive: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME UPDATER.PACKED.7Z)
  endif()
  # One archive per executable, whichever folder asks for it first.
  if(TARGET ${ARG_UPDATER}_packed_archive)
    get_target_property(existing ${ARG_UPDATER}_packed_archive KV_PACKED_ARCHIVE)
    get_filename_component(existing_name "${existing}" NAME)
    if(NOT existing_name STREQUAL ARG_NAME)
      message(FATAL_ERROR "kv_packed_updater_archive: ${ARG_UPDATER} is packed as ${existing}")
    endif()
    set(${output_var} "${existing}" PARENT_SCOPE)
    return()
  endif()
  find_program(KV_SEVEN_ZIP 7zz REQUIRED)

  set(archive_target ${ARG_UPDATER}_packed_archive)
  if(TARGET ${archive_target})
    get_target_property(output ${archive_target} KV_PACKED_ARCHIVE)
    get_filename_component(name "${output}" NAME)
    if(NOT name STREQUAL ARG_NAME)
      message(FATAL_ERROR "kv_packed_updater_archive: ${ARG_UPDATER} is already packed as ${name}")
    endif()
    set(${output_var} "${output}" PARENT_SCOPE)
    return()
  endif()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/packed_updater_${ARG_UPDATER}")
  set(output "${dir}/${ARG_NAME}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DSEVEN_ZIP=${KV_SEVEN_ZIP}
            -DUPDATER=$<TARGET_FILE:${ARG_UPDATER}> -DWORK=${dir}/stage -DOUTPUT=${output}
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${ARG_UPDATER} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Packing ${ARG_UPDATER} as bin/updater.exe into ${ARG_NAME}"
    VERBATIM)
  add_custom_target(${archive_target} DEPENDS "${output}")
  set_target_properties(${archive_target} PROPERTIES KV_PACKED_ARCHIVE "${output}")
  set_target_properties(${ARG_UPDATER}_packed_archive PROPERTIES KV_PACKED_ARCHIVE "${output}")
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()
