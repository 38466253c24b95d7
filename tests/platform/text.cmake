kelo_add_test(NAME platform_text_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
              LIBS kelo_platform)
# The suite also runs the kelo-text tool.
if(TARGET kelo-text)
  add_dependencies(platform_text_test kelo-text)
endif()
kelo_add_test(NAME platform_text_threads_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_threads_test.cpp
              LIBS kelo_platform
              LABELS threaded)
