# One library per source layer (src/<layer>). A layer's headers are reachable
# as "<layer>/<file>.h" only through the layer's own include root, a folder in
# the build tree that holds nothing but a link to src/<layer>. A target so sees
# exactly its own headers and those of the layers it links: an include of a
# higher layer does not compile. tests/layers checks the same edges by text.
#
#   vantmoor_layer(<layer> [TARGET <name>] [DEPS <targets>...]
#                  [PRIVATE_DEPS <targets>...] [SOURCES <files>...])
# The target is vantmoor_<layer> unless TARGET names it. Without SOURCES
# every *.cpp directly in src/<layer> but main.cpp is compiled. A layer
# without sources yet is an INTERFACE library with the same name and edges.
function(vantmoor_layer layer)
  cmake_parse_arguments(ARG "" "TARGET" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  set(target vantmoor_${layer})
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  endif()
  set(source_dir ${CMAKE_SOURCE_DIR}/src/${layer})
  set(include_root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${include_root})
  if(EXISTS ${source_dir} AND NOT IS_SYMLINK ${include_root}/${layer})
    file(CREATE_LINK ${source_dir} ${include_root}/${layer} SYMBOLIC)
  endif()

  if(NOT ARG_SOURCES AND EXISTS ${source_dir})
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${source_dir}/*.cpp)
    # A program's entry point belongs to its executable, not to the layer.
    list(FILTER ARG_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  elseif(NOT EXISTS ${source_dir})
    # Re-run the configuration once the folder appears.
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${CMAKE_SOURCE_DIR}/src)
  endif()

  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${include_root})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${include_root})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
