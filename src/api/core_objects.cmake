# The format code of grpcore built once more for libgrp2bmp: position-
# independent, for the shared library, and with every symbol hidden, so that
# the library exports its C functions alone. Included from src/, where the
# code page 932 tables are generated. grpcore itself, which grp2bmp links
# into a static program, is left as it is built.
#
# On Windows neither makes a difference (a DLL exports what its
# module-definition file lists, and code is not made position-independent):
# the library takes grpcore's own objects, and grpcore_objects only carries
# what its code is compiled with to the library's own sources.
if(WIN32)
  add_library(grpcore_objects INTERFACE)
  target_include_directories(grpcore_objects INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(grpcore_objects INTERFACE
                             $<TARGET_PROPERTY:grpcore,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(grpcore_objects INTERFACE Threads::Threads)
else()
  get_target_property(grp2bmp_core_sources grpcore SOURCES)
  add_library(grpcore_objects OBJECT ${grp2bmp_core_sources})
  set_target_properties(grpcore_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(grpcore_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(grpcore_objects PUBLIC $<TARGET_PROPERTY:grpcore,COMPILE_DEFINITIONS>)
  target_link_libraries(grpcore_objects PUBLIC Threads::Threads PRIVATE grp2bmp_warnings)
endif()
