kelo_add_test(NAME platform_sound_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_test.cpp
              LIBS kelo_platform)
