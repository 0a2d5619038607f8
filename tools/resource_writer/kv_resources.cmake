# kv_add_resources(TARGET MANIFEST): gives an executable or shared library
# the resources that MANIFEST describes (see resource_manifest.h).
#
# resource_writer turns the manifest into a blob and a source file whose
# assembly places the blob into an ELF note section; the source is compiled
# into TARGET itself. A note is mapped by the loader with its module and is
# found from the module's program headers, so executables and shared
# libraries read their own resources the same way, in place, and the blob is
# part of the link (no post-link rewrite of the file, which a relink or a
# strip would undo). Static libraries are refused: nothing would pull an
# unreferenced object out of them. One manifest per target.
include_guard(GLOBAL)

function(kv_add_resources target manifest)
  get_target_property(kind ${target} TYPE)
  if(NOT kind MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    message(FATAL_ERROR "kv_add_resources: ${target} is a ${kind}; resources belong to an "
                        "executable or a shared library")
  endif()
  get_target_property(done ${target} KV_RESOURCES)
  if(done)
    message(FATAL_ERROR "kv_add_resources: ${target} already has resources")
  endif()
  set_target_properties(${target} PROPERTIES KV_RESOURCES ON)

  get_filename_component(manifest "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  file(MAKE_DIRECTORY "${out}")
  add_custom_command(
    OUTPUT "${out}/resources.bin" "${out}/resources.cc"
    COMMAND resource_writer "${manifest}" "${out}/resources.bin" "${out}/resources.cc"
            "${out}/resources.d"
    DEPENDS resource_writer "${manifest}"
    DEPFILE "${out}/resources.d"
    COMMENT "Writing the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}/resources.cc")
  # The note includes the blob's bytes at assembly time.
  set_source_files_properties("${out}/resources.cc" PROPERTIES
    OBJECT_DEPENDS "${out}/resources.bin")
endfunction()
