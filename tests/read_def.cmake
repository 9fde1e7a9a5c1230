# kavrel_read_def(<out-var> <def-file>): the module definition's exports as
# "Name@ordinal" entries, in file order.
function(kavrel_read_def out def_file)
  file(STRINGS ${def_file} def_lines REGEX "@[0-9]+")
  set(entries)
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^[ \t]*([A-Za-z_0-9]+)[ \t]*@([0-9]+).*" "\\1@\\2" entry "${line}")
    list(APPEND entries ${entry})
  endforeach()
  set(${out} ${entries} PARENT_SCOPE)
endfunction()
