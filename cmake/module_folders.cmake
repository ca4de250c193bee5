# The folders of tests/, bench/ and fuzz/ mirror those of src/, and each
# folder's sources link with the library of the source folder of that name:
# tests/twitch/chat/ with wombly_twitch_chat, tests/model/ (the tests of
# src/model.cpp) with wombly_model. tests/e2e/, the tests of the whole
# program, go with the library the program links with, wombly_app.
# `out` is the module's name (base, twitch_chat, ...), empty when its library
# is not part of this build (the GUI's, with WOMBLY_GUI off).
function(wombly_module_of out path)
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder STREQUAL "e2e")
    set(module app)
  else()
    string(REPLACE "/" "_" module "${folder}")
  endif()
  if(NOT TARGET wombly_${module})
    if(WOMBLY_GUI)
      message(FATAL_ERROR "${path}: there is no library wombly_${module} for its folder")
    endif()
    set(module "")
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
