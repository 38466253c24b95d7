kelo_add_test(NAME platform_fbdev_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/fbdev_test.cpp
              LIBS kelo_platform)
add_dependencies(platform_fbdev_test paintbox)
