import QtQuick
import QtQuick.Window
import Mirvelta.App

Window {
    id: window
    required property MirveltaApp app
    required property Library library
    required property MacUpdates updates

    title: Texts.windowTitle
    width: 1200
    height: 800
    minimumWidth: 820
    minimumHeight: 590
    color: "#000000"
}
