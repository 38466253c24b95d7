kelo_add_test(NAME platform_evdev_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/evdev_test.cpp
              LIBS kelo_platform)
add_dependencies(platform_evdev_test paintbox)
