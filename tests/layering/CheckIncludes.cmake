# Keeps the lower libraries below the pages: run as
#   cmake -DSOURCE_DIR=<source tree> -P CheckIncludes.cmake
# and fails, naming every offending line, when
#  - a file of platform/, database/, calvane/ or velumark/ includes a header of app/,
#    stream/, preview/, playback/, recording/ or config/ (the media frame format
#    headers of stream/media excepted), or its CMakeLists.txt links a library defined
#    there;
#  - a file outside preview/ includes a header of preview/ other than the public ones of
#    the shared device tree in preview/tree (the shell, which hosts the preview page,
#    may also include the page's own class).
# Headers are matched by file name, as the folders' flat include directories do.

cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(LOWER_FOLDERS platform database calvane velumark)
set(UPPER_FOLDERS app stream preview playback recording config)
# What the lower libraries may take from stream/: the media frame format, nothing else.
set(ALLOWED_MEDIA_HEADERS
  MediaFormat.h
  R6FrameHeader.h
  R6StreamHeader.h
  StreamDataCallback.h
)
# What the other pages take from preview/: the shared device tree's public headers. Its
# other headers (TreeState.h, TreeIcons.h, the generated form) are the tree's own.
set(TREE_PUBLIC_HEADERS
  ChannelKey.h
  DeviceTree.h
  TreeModel.h
  TreeNode.h
  TreeView.h
)
# The shell hosts the preview page and so may include the page's class as well.
set(APP_PREVIEW_HEADERS Preview.h)

set(failures "")

# file name -> folder it belongs to, for every header of the upper folders
set(upper_headers "")
foreach(folder IN LISTS UPPER_FOLDERS)
  file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h)
  foreach(h IN LISTS headers)
    get_filename_component(name ${h} NAME)
    get_filename_component(dir ${h} DIRECTORY)
    if(dir STREQUAL "stream/media" AND name IN_LIST ALLOWED_MEDIA_HEADERS)
      continue()
    endif()
    list(APPEND upper_headers ${name})
    set(owner_${name} ${h})
  endforeach()
endforeach()

# Every header of preview/, page and tree.
set(preview_headers "")
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/preview/*.h)
foreach(h IN LISTS headers)
  get_filename_component(name ${h} NAME)
  list(APPEND preview_headers ${name})
endforeach()
# ui_TreeView.h and the like, generated from the forms of preview/
file(GLOB_RECURSE forms RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/preview/*.ui)
foreach(f IN LISTS forms)
  get_filename_component(name ${f} NAME_WE)
  list(APPEND preview_headers ui_${name}.h)
endforeach()

# Every library target the upper folders define.
set(upper_targets "")
foreach(folder IN LISTS UPPER_FOLDERS)
  file(GLOB_RECURSE lists ${SOURCE_DIR}/${folder}/CMakeLists.txt)
  foreach(l IN LISTS lists)
    file(STRINGS ${l} defs REGEX "add_library\\(")
    foreach(d IN LISTS defs)
      if(d MATCHES "add_library\\([ \t]*([A-Za-z0-9_]+)")
        list(APPEND upper_targets ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_ITEM upper_targets orvex_mediaformat)

# Calls back with the file name of every #include of a source file in inc_names.
macro(read_includes file)
  set(inc_names "")
  file(STRINGS ${file} inc_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS inc_lines)
    if(line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      get_filename_component(inc_name "${CMAKE_MATCH_1}" NAME)
      list(APPEND inc_names ${inc_name})
    endif()
  endforeach()
endmacro()

foreach(folder IN LISTS LOWER_FOLDERS)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
       ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
  foreach(src IN LISTS sources)
    read_includes(${SOURCE_DIR}/${src})
    foreach(name IN LISTS inc_names)
      if(name IN_LIST upper_headers)
        list(APPEND failures "${src} includes ${name} (${owner_${name}})")
      endif()
    endforeach()
  endforeach()

  file(GLOB_RECURSE lists RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/CMakeLists.txt)
  foreach(l IN LISTS lists)
    file(READ ${SOURCE_DIR}/${l} text)
    string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" calls "${text}")
    foreach(call IN LISTS calls)
      string(REGEX MATCHALL "[A-Za-z0-9_:]+" words "${call}")
      foreach(w IN LISTS words)
        if(w IN_LIST upper_targets)
          list(APPEND failures "${l} links ${w}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

file(GLOB product_folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder IN LISTS product_folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR NOT EXISTS ${SOURCE_DIR}/${folder}/CMakeLists.txt
     OR folder STREQUAL "preview" OR folder MATCHES "^(tests|tools|bench|cmake|build.*)$")
    continue()
  endif()
  set(allowed ${TREE_PUBLIC_HEADERS})
  if(folder STREQUAL "app")
    list(APPEND allowed ${APP_PREVIEW_HEADERS})
  endif()
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(src IN LISTS sources)
    read_includes(${SOURCE_DIR}/${src})
    foreach(name IN LISTS inc_names)
      if(name IN_LIST preview_headers AND NOT name IN_LIST allowed)
        list(APPEND failures "${src} includes ${name} of preview/, not a public header of the device tree")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
message(STATUS "Layering kept")
