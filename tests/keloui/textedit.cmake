# Text edits: line layout, caret and editing rules, scrolling, drawing.
kelo_add_test(NAME keloui_textedit SOURCES ${CMAKE_CURRENT_LIST_DIR}/textedit/text_edit_test.cpp LIBS keloui)
