# The program folder as it ships: the executable, every shared library of the client and
# the data files (config/, language/, qss/, Resources/), all side by side, since start-up
# resolves every relative path against the executable's folder. Installing it again
# (`cmake --install <build> --prefix <folder>`) replaces the program and the shipped
# language, style and picture files, but never the user's data: the database, the media
# folders and config/ stay; shipped config files only fill in what is missing there.

# Without a prefix of its own an install goes to the per-user folder scripts/run.sh uses,
# never into a system folder where the data files would lie loose.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
    set(_orvex_data_home "$ENV{XDG_DATA_HOME}")
  else()
    set(_orvex_data_home "$ENV{HOME}/.local/share")
  endif()
  set(CMAKE_INSTALL_PREFIX "${_orvex_data_home}/OrvexClient" CACHE PATH "The installed program folder" FORCE)
endif()

# Every shared library of the client's folders ships beside the executable (the
# libraries find each other and the executable finds them through $ORIGIN), and
# building the executable builds them, so the build's own program folder is complete too.
set(ORVEX_SHARED_LIBRARIES)
foreach(folder IN LISTS ORVEX_FOLDERS)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND ORVEX_SHARED_LIBRARIES ${target})
      endif()
    endforeach()
  endif()
endforeach()

if(TARGET OrvexClient)
  if(ORVEX_SHARED_LIBRARIES)
    add_dependencies(OrvexClient ${ORVEX_SHARED_LIBRARIES})
  endif()
  install(TARGETS OrvexClient RUNTIME DESTINATION .)
endif()
if(ORVEX_SHARED_LIBRARIES)
  install(TARGETS ${ORVEX_SHARED_LIBRARIES} LIBRARY DESTINATION .)
endif()

set(_orvex_shipped ${CMAKE_SOURCE_DIR}/resources)
foreach(sub language qss Resources)
  if(IS_DIRECTORY ${_orvex_shipped}/${sub})
    install(DIRECTORY ${_orvex_shipped}/${sub} DESTINATION .)
  endif()
endforeach()

# config/ holds the user's settings next to the shipped defaults: a file already there
# is kept as it is, whatever the shipped one says.
install(CODE "set(_orvex_config_source \"${_orvex_shipped}/config\")")
install(CODE [[
  # file(INSTALL) puts DESTDIR in front of the destination itself.
  set(_dest "${CMAKE_INSTALL_PREFIX}/config")
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_orvex_config_source}" "${_orvex_config_source}/*")
  foreach(_file IN LISTS _files)
    set(_there "$ENV{DESTDIR}${_dest}/${_file}")
    if(EXISTS "${_there}" OR IS_SYMLINK "${_there}")
      message(STATUS "Kept: ${_there}")
    else()
      get_filename_component(_sub "${_file}" DIRECTORY)
      file(INSTALL "${_orvex_config_source}/${_file}" DESTINATION "${_dest}/${_sub}")
    endif()
  endforeach()
]])
