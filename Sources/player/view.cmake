# The full-window player view. A stand-in (a surface with its close control) until the player
# subsystem lands.
qt_add_library(mirvelta_player_view STATIC)
qt_add_qml_module(mirvelta_player_view
  URI Mirvelta.Player
  VERSION 1.0
  RESOURCE_PREFIX /qt-project.org/imports
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Mirvelta/Player
  PLUGIN_TARGET mirvelta_player_viewplugin
  CLASS_NAME MirveltaPlayerPlugin
  QML_FILES
    qml/PlayerView.qml
)
target_link_libraries(mirvelta_player_view PUBLIC Qt6::Quick Qt6::QuickControls2 mirvelta_design)

# Whoever links the library gets the module's static plugin imported.
add_library(mirvelta_player_view_import OBJECT ${CMAKE_CURRENT_LIST_DIR}/MirveltaPlayerPluginImport.cpp)
target_link_libraries(mirvelta_player_view_import PRIVATE Qt6::Core Qt6::Qml)
target_sources(mirvelta_player_view INTERFACE $<TARGET_OBJECTS:mirvelta_player_view_import>)
target_link_libraries(mirvelta_player_view INTERFACE mirvelta_player_viewplugin)
