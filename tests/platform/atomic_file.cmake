# Crash states of recorded file operations, for the suites that check saves.
add_library(kelo_crash_states STATIC ${CMAKE_CURRENT_LIST_DIR}/crash_states.cpp)
target_include_directories(kelo_crash_states PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kelo_crash_states PUBLIC kelo_platform)
kelo_add_test(NAME platform_atomic_file_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_file_test.cpp
              LIBS kelo_platform kelo_crash_states
              LABELS threaded)
