# The full-window player view. A stand-in (a surface with its close control) until the player
# subsystem lands.
mirvelta_add_qml_module(mirvelta_player_view
  URI Mirvelta.Player
  CLASS_NAME MirveltaPlayerPlugin
  QML_FILES
    qml/PlayerView.qml
)
target_link_libraries(mirvelta_player_view PUBLIC Qt6::Quick Qt6::QuickControls2 mirvelta_design)
