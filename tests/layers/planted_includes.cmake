# Runs the include-edge check on small planted source trees: a tree whose
# includes all point down passes; each tree with one edge against the layer
# order fails and names the file. The trees are removed afterwards.
#   cmake -DCHECKER=<check_include_layers.cmake> -DWORK_DIR=<folder> -P planted_includes.cmake
cmake_minimum_required(VERSION 3.25)

string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef suffix)
set(tree "${WORK_DIR}/planted-includes-${suffix}")
set(failures "")

# Writes `text` to <tree>/<file>.
function(plant file text)
  file(WRITE "${tree}/${file}" "${text}\n")
endfunction()

function(run_checker out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${tree} -P ${CHECKER}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

# Every edge allowed by the order, each layer including the one below it.
function(plant_clean_tree)
  file(REMOVE_RECURSE "${tree}")
  plant(common/result.h "#pragma once\n#include <string>")
  plant(platform/file_system.h "#include \"common/result.h\"")
  plant(platform/shell/window.h "#include \"platform/file_system.h\"")
  plant(records/record.h "#include \"common/result.h\"\n#include \"build_config.h\"")
  plant(security/rules.cpp "#include \"records/record.h\"\n#include \"platform/file_system.h\"\n#include <sodium.h>")
  plant(storage/layout.h "#include \"security/rules.h\"")
  plant(engine/engine.h "#include \"storage/layout.h\"")
  plant(maintenance/repair.cpp "#include \"engine/engine.h\"")
  plant(config/shell_config.h "#include \"common/result.h\"")
  plant(public_app/router.cpp "#include \"maintenance/repair.h\"\n#include \"config/shell_config.h\"\n#include \"platform/shell/window.h\"")
endfunction()

plant_clean_tree()
run_checker(rc text)
if(NOT rc EQUAL 0)
  string(APPEND failures "the clean tree was refused:\n${text}\n")
endif()

# file | include against the order
set(upward_edges
  "storage/layout.cpp|engine/engine.h"
  "engine/install.cpp|maintenance/repair.h"
  "maintenance/repair.h|public_app/router.h"
  "common/text.h|records/record.h"
  "records/record.cpp|security/rules.h"
  "security/rules.h|storage/layout.h"
  "platform/clock.cpp|engine/engine.h"
  "engine/engine.cpp|platform/shell/window.h"
  "config/shell_config.cpp|engine/engine.h"
  "platform/shell/window.cpp|maintenance/repair.h")
foreach(edge ${upward_edges})
  string(REPLACE "|" ";" parts "${edge}")
  list(GET parts 0 file)
  list(GET parts 1 included)
  plant_clean_tree()
  plant(${file} "#pragma once\n  #  include \"${included}\"")
  run_checker(rc text)
  if(rc EQUAL 0)
    string(APPEND failures "${file} including ${included} was accepted\n")
  elseif(NOT text MATCHES "${file}: includes \"${included}\"")
    string(APPEND failures "${file} including ${included} was refused without naming it:\n${text}\n")
  endif()
endforeach()

# A file outside every layer is refused as well.
plant_clean_tree()
plant(tools/extra.cpp "#include \"common/result.h\"")
run_checker(rc text)
if(rc EQUAL 0)
  string(APPEND failures "a file outside the layers was accepted\n")
endif()

file(REMOVE_RECURSE "${tree}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
