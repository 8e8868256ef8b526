# The layers of the layer table as link targets. scripts/check-layers --cmake writes, from the
# same table that its include check reads, one zep_layer() call per folder, bottom first, each
# naming the folders of the lines below it; zep_layers() runs it at configure time and again
# whenever the table or a note binding a folder changes.
#
# A static archive leaves its undefined names to whoever links it, so each layer is also linked
# whole into an executable of its own against the folders below it and nothing else: a call up
# the layers, or to a folder on the same line, is then an undefined reference and fails the
# build. These links are part of the normal build, without debug information (nothing runs
# them); their entry point is compiled once for all.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
get_filename_component(ZEP_CHECK_LAYERS ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-layers ABSOLUTE)

# The target of a folder of the table: zep_ and its path with / as _ (platform is zep_platform,
# engine/files/pool is zep_engine_files_pool).
function(zep_layer_target out folder)
  string(REPLACE "/" "_" name "zep_${folder}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The targets of a list of folders, in its order.
function(zep_layer_targets out)
  set(targets "")
  foreach(folder ${ARGN})
    zep_layer_target(target ${folder})
    list(APPEND targets ${target})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# zep_layer(FOLDER [INNER folder...] [BELOW folder...])
# FOLDER's sources are its *.cpp files and those of its subfolders but the INNER ones (the listed
# folders inside it, layers of their own). A folder whose target already exists (the platform
# layer, a shared library of its own) is taken as it is; a folder without sources becomes an
# interface target (headers only). ZEP_LAYER_LIBRARIES names the system libraries every layer
# links besides.
function(zep_layer folder)
  cmake_parse_arguments(L "" "" "INNER;BELOW" ${ARGN})
  zep_layer_target(target ${folder})
  if(TARGET ${target})
    return()
  endif()
  zep_layer_targets(below ${L_BELOW})

  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  set(sources "")
  foreach(source ${found})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set(inside_inner FALSE)
    foreach(inner ${L_INNER})
      string(FIND "${relative}" "${inner}/" at)
      if(at EQUAL 0)
        set(inside_inner TRUE)
      endif()
    endforeach()
    if(NOT inside_inner)
      list(APPEND sources ${source})
    endif()
  endforeach()

  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${below})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${below} ${ZEP_LAYER_LIBRARIES})

  if(NOT TARGET zep_layer_check_main)
    add_library(zep_layer_check_main OBJECT ${ZEP_LAYER_CHECK_MAIN})
  endif()
  add_executable(${target}_link_check $<TARGET_OBJECTS:zep_layer_check_main>)
  target_link_libraries(${target}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  target_link_options(${target}_link_check PRIVATE LINKER:--strip-debug)
  set_target_properties(${target}_link_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-checks)
endfunction()

# zep_layers(): declares every layer of the table of the tree at PROJECT_SOURCE_DIR and sets
# ZEP_ENGINE_LAYERS (the folders under engine/, bottom first) in the caller's scope.
macro(zep_layers)
  set(ZEP_LAYER_CHECK_MAIN ${CMAKE_BINARY_DIR}/layer_check_main.cpp)
  if(NOT EXISTS ${ZEP_LAYER_CHECK_MAIN})
    file(WRITE ${ZEP_LAYER_CHECK_MAIN} "// The entry point of the layers' link checks, which are built, never run.\nint main() { return 0; }\n")
  endif()
  set(zep_layers_fragment ${CMAKE_BINARY_DIR}/layers.cmake)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${ZEP_CHECK_LAYERS} --cmake ${zep_layers_fragment} ${PROJECT_SOURCE_DIR}
    RESULT_VARIABLE zep_layers_status
    ERROR_VARIABLE zep_layers_error)
  if(NOT zep_layers_status EQUAL 0)
    message(FATAL_ERROR "scripts/check-layers --cmake: ${zep_layers_error}")
  endif()
  file(GLOB zep_layers_notes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zep_layers_notes} ${ZEP_CHECK_LAYERS})
  include(${zep_layers_fragment})
endmacro()
