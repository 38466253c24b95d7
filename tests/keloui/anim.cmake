# Window animations.
kelo_add_test(NAME keloui_anim
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim/anim_test.cpp
              LIBS keloui)
