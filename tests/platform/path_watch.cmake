kelo_add_test(NAME platform_path_watch_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_watch_test.cpp
              LIBS kelo_platform
              LABELS threaded)
