# The demo service, the service client against it, and the screenshots of every page.
if(TARGET mirvelta_demo)
  mirvelta_add_test(NAME tst_demo_service SOURCES tst_demo_service.cpp
    LIBS mirvelta_demo mirvelta_model mirvelta_core QCoro6::Core Qt6::Gui TIMEOUT 120)
  mirvelta_add_test(NAME tst_demo_client SOURCES tst_demo_client.cpp
    LIBS mirvelta_demo mirvelta_service QCoro6::Core Qt6::Gui TIMEOUT 120)
endif()
if(TARGET mirvelta_demo AND TARGET mirvelta_app)
  mirvelta_add_test(NAME tst_screenshots SOURCES tst_screenshots.cpp
    LIBS mirvelta_demo mirvelta_app mirvelta_testsupport Qt6::Quick TIMEOUT 180)
  target_compile_definitions(tst_screenshots PRIVATE MIRVELTA_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
