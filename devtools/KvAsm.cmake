# kvasm_assemble(TARGET out.cob SOURCE in.kvs)
# Assembles in.kvs into out.cob at build time with the kvasm tool; out.cob is rebuilt when the
# source or the assembler changes. TARGET names a custom target that the caller can depend on
# (add_dependencies(my_test TARGET)); a relative out.cob lies in the current binary directory.
function(kvasm_assemble target output)
  cmake_parse_arguments(K "" "SOURCE" "" ${ARGN})
  if(NOT K_SOURCE)
    message(FATAL_ERROR "kvasm_assemble(${target} ...) needs SOURCE")
  endif()
  get_filename_component(src ${K_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(out ${output} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND kvasm ${src} -o ${out}
    DEPENDS ${src} kvasm
    COMMENT "kvasm ${K_SOURCE}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
