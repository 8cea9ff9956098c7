# The payload library: a payload folder (payload.txt plus the files it names)
# compiled by `zqtool payload` at build time into the modules patchdata and
# fontdata, as a static library with the run's entry points over those tables
# (patch/compiled.cpp: patch_main, extract_fonts, patch_info, ...). It links
# oskavel_core itself; the core names no payload and links alone.
#
#   oskavel_add_payload(TARGET name DIR folder ZQTOOL zqtool)
#
# ZQTOOL is the zqtool target of a native build, or the path of a zqtool
# executable (a cross build cannot run its own). DIR is absolute, or relative to
# the source root. A front end links it:
#   target_link_libraries(app PRIVATE oskavel_payload)
# Any change of a file in DIR re-runs the compiler; an error in
# the folder stops the build with a message naming the file and line.

# The folder OSKAVEL_PAYLOAD_DIR names, as an absolute path.
function(oskavel_payload_dir out_var)
  set(dir ${OSKAVEL_PAYLOAD_DIR})
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir ${PROJECT_SOURCE_DIR}/${dir})
  endif()
  cmake_path(NORMAL_PATH dir)
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()

function(oskavel_add_payload)
  cmake_parse_arguments(P "" "TARGET;DIR;ZQTOOL" "" ${ARGN})
  if(NOT P_TARGET OR NOT P_DIR OR NOT P_ZQTOOL)
    message(FATAL_ERROR "oskavel_add_payload: TARGET, DIR and ZQTOOL are required")
  endif()
  set(dir ${P_DIR})
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir ${PROJECT_SOURCE_DIR}/${dir})
  endif()
  cmake_path(NORMAL_PATH dir)
  if(NOT EXISTS ${dir}/payload.txt)
    message(FATAL_ERROR "payload folder ${dir} has no payload.txt")
  endif()

  # Every file of the folder, so that an edit anywhere in it rebuilds the data.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${P_TARGET})
  add_custom_command(
    OUTPUT ${out}/patchdata.cpp ${out}/fontdata.cpp
    COMMAND ${P_ZQTOOL} payload ${dir} ${out}
    DEPENDS ${P_ZQTOOL} ${inputs}
    COMMENT "Compiling payload ${dir}"
    VERBATIM)
  oskavel_payload_library(${P_TARGET} ${out}/patchdata.cpp ${out}/fontdata.cpp)
endfunction()

# A payload library from the two generated modules.
function(oskavel_payload_library target patchdata fontdata)
  add_library(${target} STATIC ${patchdata} ${fontdata} ${PROJECT_SOURCE_DIR}/patch/compiled.cpp)
  target_link_libraries(${target} PUBLIC oskavel_core)
endfunction()
