# Other processes' windows: kelo-wnd and paintbox are the other processes.
kelo_add_test(NAME platform_window_remote_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_remote_test.cpp
              LIBS kelo_platform
              LABELS threaded)
add_dependencies(platform_window_remote_test paintbox)
if(TARGET kelo-wnd)
  add_dependencies(platform_window_remote_test kelo-wnd)
endif()
