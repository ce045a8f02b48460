# Writes the header holding the library's build identifier: the SHA-1 of its
# sources and rule text, so the same sources always give the same identifier.
# cmake -DOUTPUT=<header> -DSOURCES=<file;file;...> -P engine_id.cmake
list(SORT SOURCES)
set(content "")
foreach(source IN LISTS SOURCES)
  file(READ ${source} text HEX)
  get_filename_component(name ${source} NAME)
  string(APPEND content "${name}:${text};")
endforeach()
string(SHA1 digest "${content}")
set(header "// Generated: the build identifier of the rule library.\n#pragma once\n\nnamespace tarrow::tolvane {\ninline constexpr char kEngineId[] = \"${digest}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${header}")
  file(WRITE ${OUTPUT} "${header}")
endif()
