# The application type and its window, the main view, the refresh loop and the quit signals,
# over a real store and (where the service is needed) the fake service over the test CA.
if(TARGET mirvelta_app)
  foreach(name tst_window tst_mainview)
    mirvelta_add_test(NAME ${name} SOURCES ${name}.cpp tst_window_app.h
      LIBS mirvelta_app mirvelta_testsupport Qt6::Quick Qt6::QuickControls2)
  endforeach()
  mirvelta_add_test(NAME tst_refresh SOURCES tst_refresh.cpp LIBS mirvelta_app mirvelta_testsupport)
  mirvelta_add_test(NAME tst_quit SOURCES tst_quit.cpp LIBS mirvelta_app mirvelta_testsupport Qt6::Network)
endif()
if(TARGET mirvelta_demo)
  mirvelta_add_test(NAME tst_window_demo_start SOURCES tst_window_demo_start.cpp
    LIBS mirvelta_demo mirvelta_service Qt6::Gui Qt6::Network TIMEOUT 120)
endif()
