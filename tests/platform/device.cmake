kelo_add_test(NAME platform_device_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp
              LIBS kelo_platform)
