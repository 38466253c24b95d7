kelo_add_test(NAME platform_display_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_test.cpp
              LIBS kelo_platform)
add_dependencies(platform_display_test paintbox)
