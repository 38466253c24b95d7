kelo_add_test(NAME platform_board_controls_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_controls_test.cpp
              LIBS kelo_platform)
