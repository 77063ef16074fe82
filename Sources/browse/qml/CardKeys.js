.pragma library

// Where a key takes the keyboard focus from the card at `index` in a view of `count` cards laid
// out `columns` to a row (a single row: columns = count), or -1 when the key does not move it.
// Reading order runs right to left in a mirrored view, so there Left goes on to the next card and
// Right back to the previous one; Up and Down keep the column, and Down from a row whose next row
// is short lands on that row's last card, since the eye reads it as the card below.
function target(key, index, count, columns, rightToLeft) {
    if (count <= 0 || index < 0 || index >= count)
        return -1
    const forward = rightToLeft ? Qt.Key_Left : Qt.Key_Right
    const backward = rightToLeft ? Qt.Key_Right : Qt.Key_Left
    const row = Math.floor(index / columns)
    const lastRow = Math.floor((count - 1) / columns)
    switch (key) {
    case forward:
        return index + 1 < count ? index + 1 : -1
    case backward:
        return index > 0 ? index - 1 : -1
    case Qt.Key_Down:
        return row < lastRow ? Math.min(index + columns, count - 1) : -1
    case Qt.Key_Up:
        return row > 0 ? index - columns : -1
    case Qt.Key_Home:
        return index > 0 ? 0 : -1
    case Qt.Key_End:
        return index < count - 1 ? count - 1 : -1
    }
    return -1
}

// Scrolls `flick` so that `item`, when it lies in the flickable's content, shows whole with
// `topClear` points free above it (the band over the page's top) and `bottomClear` below.
function reveal(flick, item, topClear, bottomClear) {
    let inside = item
    while (inside && inside !== flick.contentItem)
        inside = inside.parent
    if (!inside)
        return
    const at = item.mapToItem(flick.contentItem, 0, 0)
    const lowest = flick.originY - flick.topMargin
    const highest = Math.max(lowest, flick.originY + flick.contentHeight + flick.bottomMargin - flick.height)
    let y = flick.contentY
    if (at.y - topClear < y)
        y = at.y - topClear
    else if (at.y + item.height + bottomClear > y + flick.height)
        y = Math.min(at.y - topClear, at.y + item.height + bottomClear - flick.height)
    flick.contentY = Math.max(lowest, Math.min(highest, y))
}
