kelo_add_test(NAME platform_files_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
              LIBS kelo_platform)
