# Bitmaps: pixel loops (reference and fast), bitmap classes and BMP/alpha files.
kelo_add_test(NAME keloui_blend_kernels
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/bitmap/blend_kernels_test.cpp
              LIBS keloui)
# Copies share pixels across threads: the ThreadSanitizer build runs this one.
kelo_add_test(NAME keloui_bitmap
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/bitmap/bitmap_test.cpp
              LIBS keloui
              LABELS threaded)
# The tool's suite needs the tools, which a build of the pixel suites alone or
# a board's build has not.
if(NOT KELO_PIXEL_SUITES_ONLY AND NOT KELO_BOARD_ONLY)
  kelo_add_test(NAME keloui_bitmap_tool
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/bitmap/kelo_bmp_tool_test.cpp
                LIBS keloui)
  if(TARGET kelo-bmp)
    add_dependencies(keloui_bitmap_tool kelo-bmp)
  endif()
endif()
