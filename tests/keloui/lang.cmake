# Language files and texts by resource ID.
kelo_add_test(NAME keloui_lang
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/lang/lang_test.cpp
              LIBS keloui)
