# The demo service, the service client against it, and the screenshots of every page.
if(TARGET mirvelta_demo)
  mirvelta_add_test(NAME tst_demo_service SOURCES tst_demo_service.cpp
    LIBS mirvelta_demo mirvelta_model mirvelta_core QCoro6::Core Qt6::Gui TIMEOUT 120)
  mirvelta_add_test(NAME tst_demo_client SOURCES tst_demo_client.cpp
    LIBS mirvelta_demo mirvelta_service QCoro6::Core Qt6::Gui TIMEOUT 120)
endif()
