# The folders of tests/, bench/ and fuzz/ mirror those of src/, so the tests
# of src/twitch/chat/irc.cpp are in tests/twitch/chat/irc_test.cpp. Which
# library a folder's programs link with follows the library patterns of the
# top CMakeLists.txt: pairs of a regular expression over the path below
# tests/, bench/ or fuzz/ and a library; the first that matches holds.
set(WOMBLY_FOLDER_LIBRARIES
  "^(base|emoji|model|platform)/" base
  "^settings/" settings
  "^(store|channel)/|^images/anim_clock[^/]*$" store
  "^net/" net
  "^twitch/chat/(irc|message)[^/]*$" twitch_msg
  "^twitch/" twitch
  "^images/" images
  "^youtube/" youtube
  "^update/" update
  "^(layout|split|ui)/" view
  "^(app|fonts|host)/" app)

# The files below `dir` that match `pattern` (e.g. *_test.cpp) and belong to
# `library`, as full paths in `out`.
function(wombly_library_sources out dir pattern library)
  file(GLOB_RECURSE found RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/${pattern})
  list(SORT found)
  set(files "")
  foreach(path IN LISTS found)
    set(pairs ${WOMBLY_FOLDER_LIBRARIES})
    while(pairs)
      list(POP_FRONT pairs regex owner)
      if(path MATCHES "${regex}")
        if(owner STREQUAL library)
          list(APPEND files ${dir}/${path})
        endif()
        break()
      endif()
    endwhile()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
