# Engine core: styles, layers, dialogs and the layer controller, host windows.
set(engine_dir ${CMAKE_CURRENT_LIST_DIR}/engine)
kelo_add_test(NAME keloui_style SOURCES ${engine_dir}/style_test.cpp LIBS keloui)
kelo_add_test(NAME keloui_layer SOURCES ${engine_dir}/layer_test.cpp LIBS keloui)
kelo_add_test(NAME keloui_draw SOURCES ${engine_dir}/draw_test.cpp LIBS keloui)
kelo_add_test(NAME keloui_window SOURCES ${engine_dir}/window_test.cpp LIBS keloui)
# kelo-view runs its script on a reader thread beside the UI thread.
kelo_add_test(NAME keloui_view SOURCES ${engine_dir}/view_test.cpp LIBS keloui LABELS threaded)
foreach(tool kelo-view kelo-pack)
  if(TARGET ${tool})
    add_dependencies(keloui_view ${tool})  # the tests run the real tools
  endif()
endforeach()
