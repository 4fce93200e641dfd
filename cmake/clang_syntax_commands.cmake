# Prints, one a line, the commands of a compilation database (DATABASE) for
# C++ sources redone by clang++ with -fsyntax-only: each "cd <dir> && ...".
# Used by scripts/clang-warnings.sh.
file(READ "${DATABASE}" database)
string(JSON count LENGTH "${database}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON directory GET "${database}" ${i} directory)
  string(JSON command GET "${database}" ${i} command)
  string(JSON source GET "${database}" ${i} file)
  if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
    continue()
  endif()
  # The compiler is the first word; the object file follows "-o".
  string(FIND "${command}" " " first_blank)
  string(SUBSTRING "${command}" ${first_blank} -1 command)
  string(PREPEND command "clang++")
  string(REGEX REPLACE " -o [^ ]+ " " -fsyntax-only " command "${command}")
  # The dependency file options name outputs that a syntax check does not write.
  string(REGEX REPLACE " -MD -MT [^ ]+ -MF [^ ]+" "" command "${command}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "cd '${directory}' && ${command}")
endforeach()
