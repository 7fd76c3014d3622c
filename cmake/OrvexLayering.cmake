# Writes the product's library graph for the layering check (tests/layering): for every
# library and program the product folders define, its folder, the product targets it
# links, its source files and, where its folder declares them, its public headers
# (the target property ORVEX_PUBLIC_HEADERS). The check then judges the graph the build
# really has, not a reading of the CMakeLists.txt text.
set(_layer_out "")
set(_layer_targets "")
foreach(folder IN LISTS ORVEX_FOLDERS)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    continue()
  endif()
  get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS _targets)
    get_target_property(_type ${t} TYPE)
    if(_type STREQUAL "UTILITY")
      continue()
    endif()
    list(APPEND _layer_targets ${t})
    set(_layer_folder_${t} ${folder})
  endforeach()
endforeach()

foreach(t IN LISTS _layer_targets)
  get_target_property(_type ${t} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_links ${t} INTERFACE_LINK_LIBRARIES)
    set(_sources "")
  else()
    get_target_property(_links ${t} LINK_LIBRARIES)
    get_target_property(_sources ${t} SOURCES)
  endif()
  get_target_property(_dir ${t} SOURCE_DIR)
  set(_product_links "")
  foreach(l IN LISTS _links)
    # $<LINK_ONLY:x> and the like still name a link.
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" l "${l}")
    if(DEFINED _layer_folder_${l})
      list(APPEND _product_links ${l})
    endif()
  endforeach()
  set(_files "")
  foreach(s IN LISTS _sources)
    if(s MATCHES "\\.(h|hpp|c|cpp)$" AND NOT s MATCHES "^\\$<")
      if(NOT IS_ABSOLUTE ${s})
        set(s ${_dir}/${s})
      endif()
      list(APPEND _files ${s})
    endif()
  endforeach()
  get_target_property(_public ${t} ORVEX_PUBLIC_HEADERS)
  if(NOT _public)
    set(_public "")
  endif()
  string(APPEND _layer_out
    "set(LAYER_FOLDER_${t} \"${_layer_folder_${t}}\")\n"
    "set(LAYER_DIR_${t} \"${_dir}\")\n"
    "set(LAYER_LINKS_${t} \"${_product_links}\")\n"
    "set(LAYER_SOURCES_${t} \"${_files}\")\n"
    "set(LAYER_PUBLIC_${t} \"${_public}\")\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/layering/graph.cmake
     "# Written by cmake/OrvexLayering.cmake at configure time.\n"
     "set(LAYER_TARGETS \"${_layer_targets}\")\n" "${_layer_out}")
