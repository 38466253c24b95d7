kelo_add_test(NAME platform_process_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
              LIBS kelo_platform
              LABELS threaded)
