# One static QML module of the application: the library, its module under an import path Qt 6.4
# searches by default (so no engine needs one added), and the import of its static plugin into
# every program that links the library.
#
#   mirvelta_add_qml_module(<target> URI <Uri.Name> CLASS_NAME <PluginClass>
#                           [any further qt_add_qml_module arguments: SOURCES, QML_FILES, ...])
function(mirvelta_add_qml_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI;CLASS_NAME" "")
  string(REPLACE "." "/" uri_path "${arg_URI}")
  qt_add_library(${target} STATIC)
  qt_add_qml_module(${target}
    URI ${arg_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt-project.org/imports
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${uri_path}
    PLUGIN_TARGET ${target}plugin
    CLASS_NAME ${arg_CLASS_NAME}
    ${arg_UNPARSED_ARGUMENTS}
  )
  set(import_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_import.cpp)
  file(CONFIGURE OUTPUT ${import_source} CONTENT
    "#include <QtQml/qqmlextensionplugin.h>\n\nQ_IMPORT_QML_PLUGIN(${arg_CLASS_NAME})\n")
  add_library(${target}_import OBJECT ${import_source})
  target_link_libraries(${target}_import PRIVATE Qt6::Core Qt6::Qml)
  target_sources(${target} INTERFACE $<TARGET_OBJECTS:${target}_import>)
  target_link_libraries(${target} INTERFACE ${target}plugin)
endfunction()
