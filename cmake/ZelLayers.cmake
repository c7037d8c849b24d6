# zel_layer_folders(<var>): the folders of src/ in the layer table's order
# (src/layers.txt, lowest first), those that hold a CMakeLists.txt. The
# table is written once; the build adds the libraries in its order.
function(zel_layer_folders var)
  set(table ${PROJECT_SOURCE_DIR}/src/layers.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} rows REGEX "^[^#|]+\\|")
  set(folders)
  foreach(row IN LISTS rows)
    if(row MATCHES "^[^|]*\\|[ \t]*(src/[^ \t|]+)")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}/CMakeLists.txt)
        list(APPEND folders ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  set(${var} ${folders} PARENT_SCOPE)
endfunction()
