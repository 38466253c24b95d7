# paintbox: the small window program that the script, display and
# other-process tests drive.
add_executable(paintbox ${CMAKE_CURRENT_LIST_DIR}/paintbox.cpp)
target_link_libraries(paintbox PRIVATE kelo_platform)

kelo_add_test(NAME platform_script_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp
              LIBS kelo_platform
              LABELS threaded)
add_dependencies(platform_script_test paintbox)
