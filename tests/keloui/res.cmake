# Resources: conf documents, the bitmap/font/colour caches and their value holders,
# the drawtext cache.
kelo_add_test(NAME keloui_res
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/res/conf_doc_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/res/res_cache_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/res/drawtext_test.cpp
              LIBS keloui)
