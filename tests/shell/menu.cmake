# The navigation menu, the profile page and the pages of later subsystems as the window shows them,
# rendered offscreen over a real store (their PNGs land in <build>/screens/shell).
if(TARGET mirvelta_app)
  foreach(name tst_menu tst_profile)
    mirvelta_add_test(NAME ${name} SOURCES ${name}.cpp tst_menu_scene.h LIBS mirvelta_app Qt6::Quick)
    target_compile_definitions(${name} PRIVATE MIRVELTA_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens/shell")
  endforeach()
  mirvelta_add_test(NAME tst_pages SOURCES tst_pages.cpp tst_menu_scene.h
    ${PROJECT_SOURCE_DIR}/tests/design/Fixtures.h ${PROJECT_SOURCE_DIR}/tests/design/Fixtures.cpp
    LIBS mirvelta_app mirvelta_testsupport Qt6::Quick)
  target_include_directories(tst_pages PRIVATE ${PROJECT_SOURCE_DIR}/tests/design)
  target_compile_definitions(tst_pages PRIVATE MIRVELTA_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens/shell")
endif()
