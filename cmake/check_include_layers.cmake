# Checks the include edges between the source layers by text:
#   cmake -DSOURCE_ROOT=<folder holding the layer folders> -P check_include_layers.cmake
# Every `#include "<layer>/..."` (or <...>) of a file below SOURCE_ROOT/<layer>
# must name a layer that layer may see; other includes (system and library
# headers, the generated build_config.h) are not looked at. Fails listing every
# edge that breaks the order, and every file outside a known layer.
cmake_minimum_required(VERSION 3.25)

get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE BASE_DIR "$ENV{PWD}")
if(NOT IS_DIRECTORY "${SOURCE_ROOT}")
  message(FATAL_ERROR "SOURCE_ROOT must name the source folder")
endif()

# What each layer may include, itself included. The GTK/WebKit shell
# (platform/shell) is a layer of its own: only the launcher's start-up sees it.
set(below_storage common records platform security)
set(may_include_common common)
set(may_include_platform common platform)
set(may_include_records common records)
set(may_include_security ${below_storage})
set(may_include_storage ${below_storage} storage)
set(may_include_engine ${below_storage} storage engine)
set(may_include_maintenance ${below_storage} storage engine maintenance)
set(may_include_config common platform config)
set(may_include_shell common platform config shell)
set(may_include_public_app ${below_storage} storage engine maintenance config shell public_app)
set(layers common platform records security storage engine maintenance config shell public_app)

# The layer of a path relative to SOURCE_ROOT (a file) or of an include text.
function(layer_of path out)
  set(result "")
  if(path MATCHES "^platform/shell/")
    set(result shell)
  elseif(path MATCHES "^([a-z_]+)/")
    set(result ${CMAKE_MATCH_1})
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/*.h" "${SOURCE_ROOT}/*.cpp"
     "${SOURCE_ROOT}/*.hpp" "${SOURCE_ROOT}/*.cc" "${SOURCE_ROOT}/*.inc")
list(SORT files)
set(problems "")
foreach(file ${files})
  layer_of("${file}" from)
  if(NOT from IN_LIST layers)
    string(APPEND problems "  ${file}: not inside a known layer folder\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${includes})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    layer_of("${included}" to)
    if(to IN_LIST layers AND NOT to IN_LIST may_include_${from})
      list(JOIN may_include_${from} ", " allowed)
      string(APPEND problems
             "  ${file}: includes \"${included}\" (${from} may include only ${allowed})\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Include edges against the layer order:\n${problems}")
endif()
list(LENGTH files count)
message(STATUS "Include edges follow the layer order (${count} files)")
