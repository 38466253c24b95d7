kelo_add_test(NAME platform_touch_calibration_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/touch_calibration_test.cpp
              LIBS kelo_platform
              LABELS threaded)
