kelo_add_test(NAME platform_window_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
              LIBS kelo_platform
              LABELS threaded)
