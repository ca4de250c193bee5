# The folders of tests/, bench/ and fuzz/ mirror those of src/, and each test,
# benchmark or fuzz source links with the library that holds what it
# exercises, read from the libraries' own source lists (src/**/CMakeLists.txt).
# For <folder>/<name>_test.cpp (or _bench, _fuzz) that is the library of
#   - src/<folder>/<source>.cpp, where <name> is <source> or goes on after an
#     underscore (twitch/chat/irc_message_bench.cpp: src/twitch/chat/irc.cpp);
#   - else src/<folder>.cpp (tests/model/ holds the tests of src/model.cpp);
#   - else the last library, from the base up, with a source in src/<folder>/;
#   - for e2e/, the tests of the whole program, the library the program links with.
# `out` is the module's name (base, twitch_msg, ...), empty when its library is
# not part of this build (the GUI's, with WOMBLY_GUI off).
function(wombly_module_of out path)
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME_WE)
  string(REGEX REPLACE "_(test|bench|fuzz)$" "" name "${name}")
  get_property(modules GLOBAL PROPERTY WOMBLY_MODULES)
  set(by_name "")
  set(by_name_length 0)
  set(by_file "")
  set(by_folder "")
  if(folder STREQUAL "e2e" AND TARGET wombly_jabberloom)
    get_target_property(program_libraries wombly_jabberloom LINK_LIBRARIES)
    list(FILTER program_libraries INCLUDE REGEX "^wombly_")
    list(GET program_libraries 0 by_file)
    string(REGEX REPLACE "^wombly_" "" by_file "${by_file}")
  endif()
  foreach(module IN LISTS modules)
    get_target_property(sources wombly_${module} SOURCES)
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH source "${CMAKE_SOURCE_DIR}/src" "${source}")
      string(REGEX REPLACE "\\.[^./]*$" "" stem "${source}")
      get_filename_component(stem_folder "${stem}" DIRECTORY)
      get_filename_component(stem_name "${stem}" NAME)
      string(LENGTH "${stem_name}" length)
      if(stem_folder STREQUAL folder AND (name STREQUAL stem_name OR name MATCHES "^${stem_name}_")
         AND length GREATER by_name_length)
        set(by_name ${module})
        set(by_name_length ${length})
      endif()
      if(stem STREQUAL folder)
        set(by_file ${module})
      endif()
      if(source MATCHES "^${folder}/")
        set(by_folder ${module})
      endif()
    endforeach()
  endforeach()
  if(by_name)
    set(module ${by_name})
  elseif(by_file)
    set(module ${by_file})
  else()
    set(module ${by_folder})
  endif()
  if(NOT module AND WOMBLY_GUI)
    message(FATAL_ERROR "${path}: no library holds src/${folder}/${name}.cpp, src/${folder}.cpp or a source in src/${folder}/")
  endif()
  set(${out} ${module} PARENT_SCOPE)
endfunction()

# The sources below `dir` named *_<kind>.cpp (kind: test, bench or fuzz) whose
# library is part of this build, as pairs of module and full path in `out`,
# in the order of their paths.
function(wombly_sources_by_module out dir kind)
  file(GLOB_RECURSE found RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*_${kind}.cpp)
  list(SORT found)
  set(pairs "")
  foreach(path IN LISTS found)
    wombly_module_of(module ${path})
    if(module)
      list(APPEND pairs ${module} ${dir}/${path})
    endif()
  endforeach()
  set(${out} ${pairs} PARENT_SCOPE)
endfunction()
