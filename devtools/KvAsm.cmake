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

# kvasm_assemble_folder(PREFIX SOURCE_DIR OUTPUT_DIR TARGETS_VAR)
# Assembles every SOURCE_DIR/*.kvs into OUTPUT_DIR/NAME.cob (NAME the upper-case file name), one
# target PREFIX_<file name> each; the list of targets is set in TARGETS_VAR of the caller.
function(kvasm_assemble_folder prefix source_dir output_dir targets_var)
  file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.kvs)
  set(targets "")
  foreach(src ${sources})
    get_filename_component(base ${src} NAME_WE)
    string(TOUPPER ${base} name)
    kvasm_assemble(${prefix}_${base} ${output_dir}/${name}.cob SOURCE ${src})
    list(APPEND targets ${prefix}_${base})
  endforeach()
  set(${targets_var} ${targets} PARENT_SCOPE)
endfunction()
