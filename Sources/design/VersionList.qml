import QtQuick
import Mirvelta.Design
import QtQuick.Layouts
import QtQuick.Templates as T

// The versions of one title or episode: edition chips when both editions exist, then one row per
// version of the chosen edition with its quality and technical line, and a check on the one in use.
// The list never changes `selectedID` itself.
ColumnLayout {
    id: list
    // Variant gadgets (id, quality, format, edition, technicalLabel), in the order to show.
    property var options: []
    // The id of the version in use; empty when none.
    property string selectedID: ""
    // The edition last chosen with the chips ("" until one is clicked).
    property string filter: ""
    // A state object that keeps the rows and the edition filter itself, in place of `options`
    // and `filter`: its `editions`, `activeEdition`, `versionRows` (a list model whose
    // `modelData` role is the Variant) and `chooseListEdition(edition)`.
    property QtObject source: null
    // What each row ends with after its select button, given `variant`; nothing by default.
    property Component rowEnd: null
    // The accessible label of a row for a Variant; edition, quality and technical line by default.
    property var accessibleLabel: null

    signal select(var variant)
    signal selectEdition(string edition)

    readonly property var editions: source ? source.editions
                                           : ["original", "dubbed"].filter(e => (options || []).some(v => v.edition === e))
    readonly property string activeEdition: {
        if (source)
            return source.activeEdition
        if (filter !== "" && editions.indexOf(filter) >= 0)
            return filter
        if (selectedID !== "") {
            const chosen = (options || []).find(v => v.id === selectedID)
            if (chosen)
                return chosen.edition
        }
        return editions.length > 0 ? editions[0] : ""
    }
    readonly property var rows: (options || []).filter(v => v.edition === activeEdition)

    function editionText(edition) { return edition === "dubbed" ? DesignTexts.dubbed : DesignTexts.originalAudio }
    function qualityText(v) { return v.quality !== "" ? v.quality : v.format.toUpperCase() }

    spacing: 8

    // Edition header: the chip bar with two editions, the dubbed note with one dubbed edition.
    Rectangle {
        visible: list.editions.length === 2
        Layout.alignment: Qt.AlignLeft
        implicitWidth: chips.implicitWidth + 6
        implicitHeight: chips.implicitHeight + 6
        radius: 9
        color: Qt.rgba(1, 1, 1, 0.04)
        Row {
            id: chips
            anchors.centerIn: parent
            spacing: 3
            Repeater {
                model: list.editions.length === 2 ? list.editions : []
                T.AbstractButton {
                    id: chip
                    required property string modelData
                    readonly property bool selected: list.activeEdition === modelData
                    implicitWidth: chipLabel.implicitWidth + 24
                    implicitHeight: Math.max(30, chipLabel.implicitHeight)
                    Accessible.role: Accessible.Button
                    Accessible.name: chipLabel.text
                    Accessible.selected: selected
                    onClicked: {
                        if (list.source)
                            list.source.chooseListEdition(modelData)
                        else
                            list.filter = modelData
                        list.selectEdition(modelData)
                    }
                    Keys.onReturnPressed: chip.clicked()
                    Keys.onEnterPressed: chip.clicked()
                    FocusRing {
                        controlRadius: 6
                    }
                    background: Rectangle {
                        radius: 6
                        color: Qt.rgba(1, 1, 1, chip.selected ? 0.1 : 0)
                    }
                    contentItem: Item {
                        Text {
                            id: chipLabel
                            anchors.centerIn: parent
                            text: list.editionText(chip.modelData)
                            textFormat: Text.PlainText
                            font: Design.bodyFont(12)
                            color: chip.selected ? "white" : Design.quiet
                        }
                    }
                }
            }
        }
    }
    Text {
        visible: list.editions.length < 2 && list.activeEdition === "dubbed"
        Layout.alignment: Qt.AlignLeft
        text: DesignTexts.dubbed
        textFormat: Text.PlainText
        font: Design.bodyFont(12)
        color: Design.quiet
    }

    ColumnLayout {
        visible: rowRepeater.count > 0
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            id: rowRepeater
            model: list.source ? list.source.versionRows : list.rows
            T.AbstractButton {
                id: row
                // The Variant, from an array or from the list model's role of the same name.
                readonly property var modelData: model.modelData
                readonly property bool selected: list.selectedID !== "" && modelData.id === list.selectedID
                Layout.fillWidth: true
                implicitWidth: label.implicitWidth + 20
                implicitHeight: Math.max(46, label.implicitHeight)
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: list.accessibleLabel ? list.accessibleLabel(modelData)
                                 : list.editionText(modelData.edition) + "، " + Design.isolate(list.qualityText(modelData))
                                   + "، " + Design.isolate(modelData.technicalLabel)
                Accessible.selected: selected
                onClicked: list.select(modelData)
                Keys.onReturnPressed: row.clicked()
                Keys.onEnterPressed: row.clicked()
                FocusRing {
                    controlRadius: 8
                }
                background: Rectangle {
                    radius: 8
                    color: Qt.rgba(1, 1, 1, row.selected ? 0.08 : 0.035)
                }
                contentItem: Item {
                    RowLayout {
                        id: label
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8
                        // The texts take what the space (at least 4 points, 8 either side), the
                        // check mark and the row's end leave, never more than their own width; the
                        // layout shrinks them itself. A width bound to the layout's own width would
                        // feed back through the row's implicit width into that width.
                        ColumnLayout {
                            spacing: 3
                            Layout.alignment: Qt.AlignVCenter
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Text {
                                Layout.alignment: Qt.AlignLeft
                                text: list.qualityText(row.modelData)
                                textFormat: Text.PlainText
                                font: Design.monospacedFont(14, Font.DemiBold)
                                color: row.selected ? Design.lime : "white"
                            }
                            Text {
                                // The technical line reads left to right.
                                Layout.alignment: Qt.AlignLeft
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                Layout.maximumWidth: Math.ceil(implicitWidth)
                                LayoutMirroring.enabled: false
                                text: row.modelData.technicalLabel
                                textFormat: Text.PlainText
                                font: Design.systemFont(11)
                                color: Design.quiet
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                        // The flexible space between the texts and the check mark.
                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 4
                        }
                        Icon {
                            id: check
                            Layout.alignment: Qt.AlignVCenter
                            visible: row.selected
                            name: "checkmark"
                            size: 12
                            weight: Font.DemiBold
                            color: Design.lime
                        }
                        Loader {
                            Layout.alignment: Qt.AlignVCenter
                            visible: active
                            active: list.rowEnd !== null
                            sourceComponent: list.rowEnd
                            readonly property var variant: row.modelData
                        }
                    }
                }
            }
        }
    }
}
