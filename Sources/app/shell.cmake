# The application shell: the QML module Mirvelta.App with the application type (entry, window,
# update gate, menu commands), the main view with its layers, page router, refresh loop and file
# importer, the navigation menu and the profile page. Included from this folder's CMakeLists.txt.
set_source_files_properties(qml/Texts.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
mirvelta_add_qml_module(mirvelta_app
  URI Mirvelta.App
  CLASS_NAME MirveltaAppPlugin
  SOURCES
    shell/MirveltaApp.h shell/MirveltaApp.cpp
    shell/QuitSignals.h shell/QuitSignals.cpp
    shell/RefreshLoop.h shell/RefreshLoop.cpp
    shell/Shell.h shell/Shell.cpp
    shell/ShellNotifications.h shell/ShellNotifications.cpp
    shell/ShellTypes.h
  QML_FILES
    qml/Texts.qml
    qml/MirveltaWindow.qml
    qml/ShellMenuBar.qml
    qml/MainView.qml
    qml/FadingLayer.qml
    qml/InertCover.qml
    qml/BrowsePage.qml
    qml/SavedPage.qml
    qml/BackButton.qml
    qml/NoticeToast.qml
    qml/WordmarkHeader.qml
    qml/NavigationMenu.qml
    qml/ProfileView.qml
    qml/ProfileLibraryCard.qml
    qml/ProfileResumeRow.qml
    qml/ImportDialog.qml
)
qt_add_resources(mirvelta_app mirvelta_wordmark
  PREFIX /mirvelta/resources
  BASE ${PROJECT_SOURCE_DIR}/Resources
  FILES ${PROJECT_SOURCE_DIR}/Resources/MirveltaWordmark.png
)
target_include_directories(mirvelta_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/shell)
target_link_libraries(mirvelta_app PUBLIC
  Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2
  QCoro6::Core
  mirvelta_core mirvelta_model mirvelta_library mirvelta_updates
  mirvelta_design mirvelta_browse mirvelta_detail mirvelta_downloads_ui mirvelta_player_view mirvelta_updates_view
)
