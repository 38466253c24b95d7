kelo_add_test(NAME platform_serial_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/serial_test.cpp
              LIBS kelo_platform
              LABELS threaded)
