# Read by ctest after the tests of one program (kelvanor_discover_tests): labels each
# test with the layer of the file that defines its suite, and with the program's own
# labels. The files are read here, when ctest reads the tests, so that a new suite is
# labelled without a new configure. Set before: kelvanor_program, kelvanor_prefix,
# kelvanor_sources ("layer|file" pairs), kelvanor_labels.
foreach(entry IN LISTS kelvanor_sources)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 layer)
  list(GET entry 1 file)
  file(STRINGS "${file}" lines REGEX "^(TYPED_)?TEST(_F|_P)?\\( *[A-Za-z0-9_]+ *,")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\\( *([A-Za-z0-9_]+)" suite "${line}")
    set("${kelvanor_program}_layer_of_${CMAKE_MATCH_1}" "${layer}")
  endforeach()
endforeach()

string(LENGTH "${kelvanor_prefix}" prefix_length)
foreach(test IN LISTS ${kelvanor_program}_TESTS)
  # [prefix][Instance/]Suite[/Type].Name[/Parameter]
  string(SUBSTRING "${test}" ${prefix_length} -1 name)
  string(REGEX MATCH "^[^.]*" head "${name}")
  string(REPLACE "/" ";" pieces "${head}")
  set(layer "")
  foreach(piece IN LISTS pieces)
    if(DEFINED "${kelvanor_program}_layer_of_${piece}")
      set(layer "${${kelvanor_program}_layer_of_${piece}}")
      break()
    endif()
  endforeach()
  if(layer STREQUAL "")
    message(WARNING "${test} has no layer: no file of ${kelvanor_program} defines its suite")
  endif()
  set(labels ${layer} ${kelvanor_labels})
  set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
endforeach()
