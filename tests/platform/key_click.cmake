kelo_add_test(NAME platform_key_click_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_click_test.cpp
              LIBS kelo_platform)
