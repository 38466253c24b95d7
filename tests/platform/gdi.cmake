kelo_add_test(NAME platform_gdi_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/gdi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/png_test.cpp
              LIBS kelo_platform)
