import QtQuick
import QtQuick.Layouts
import Mirvelta.Detail

// The credits: a row of chips each for the genres, the directors and the actors that the title
// has; a chip asks the search page for that genre or person.
ColumnLayout {
    id: section
    required property QtObject detail

    spacing: 12

    ChipRow {
        objectName: "genreRow"
        visible: section.detail.creditGenres.length > 0
        Layout.fillWidth: true
        label: DetailTexts.genresLabel
        items: section.detail.creditGenres
        onActivated: item => section.detail.searchGenre(item)
    }
    ChipRow {
        objectName: "directorRow"
        visible: section.detail.creditDirectors.length > 0
        Layout.fillWidth: true
        label: DetailTexts.directorsLabel
        items: section.detail.creditDirectors
        onActivated: item => section.detail.searchPerson(item, "director")
    }
    ChipRow {
        objectName: "castRow"
        visible: section.detail.creditCast.length > 0
        Layout.fillWidth: true
        label: DetailTexts.castLabel
        items: section.detail.creditCast
        onActivated: item => section.detail.searchPerson(item, "actor")
    }
}
