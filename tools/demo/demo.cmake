# The demo catalogue and its service (library `mirvelta_demo`), defined once for whichever folder
# asks first: the shell's tests use it as well as the demo program.
if(TARGET mirvelta_demo OR NOT TARGET mirvelta_testsupport)
  return()
endif()
set(_demo ${CMAKE_CURRENT_LIST_DIR})
add_library(mirvelta_demo STATIC
  ${_demo}/DemoCatalog.h ${_demo}/DemoCatalog.cpp
  ${_demo}/DemoArt.h ${_demo}/DemoArt.cpp
  ${_demo}/DemoMedia.h ${_demo}/DemoMedia.cpp
  ${_demo}/DemoService.h ${_demo}/DemoService.cpp
  ${_demo}/DemoEnvironment.h ${_demo}/DemoEnvironment.cpp
)
qt_add_resources(mirvelta_demo mirvelta_demo_catalog PREFIX /mirvelta/demo BASE ${_demo} FILES ${_demo}/catalog.json)
target_include_directories(mirvelta_demo PUBLIC ${_demo})
target_link_libraries(mirvelta_demo PUBLIC Qt6::Core Qt6::Gui Qt6::Network mirvelta_testsupport)
