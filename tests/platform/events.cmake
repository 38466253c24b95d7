kelo_add_test(NAME platform_events_test
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/events_test.cpp
              LIBS kelo_platform
              LABELS threaded)
# The cross-process cases drive the event tool.
if(TARGET kelo-event)
  add_dependencies(platform_events_test kelo-event)
endif()
