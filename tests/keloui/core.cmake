# Engine core: basics, log, XML document, class registry, pack archives.
set(core_dir ${CMAKE_CURRENT_LIST_DIR}/core)
kelo_add_test(NAME keloui_core_base SOURCES ${core_dir}/base_test.cpp LIBS keloui)
kelo_add_test(NAME keloui_core_registry SOURCES ${core_dir}/registry_test.cpp LIBS keloui)
kelo_add_test(NAME keloui_core_log SOURCES ${core_dir}/log_test.cpp LIBS keloui LABELS threaded)
kelo_add_test(NAME keloui_core_xml SOURCES ${core_dir}/xml_test.cpp LIBS keloui)
kelo_add_test(NAME keloui_core_pack SOURCES ${core_dir}/pack_test.cpp LIBS keloui)
if(TARGET kelo-pack)
  add_dependencies(keloui_core_pack kelo-pack)  # the tests run the real tool
endif()
kelo_add_test(NAME keloui_core_tools SOURCES ${core_dir}/tools_test.cpp LIBS keloui)
if(TARGET kelo-xml)
  add_dependencies(keloui_core_tools kelo-xml)
endif()
