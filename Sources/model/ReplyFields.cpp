/*
 * Maps keys that may hold non-ASCII text, complementing the ASCII mapping in the header.
 */
#include "ReplyFields.h"

namespace mirvelta::replyFields {

void keyFromText(const QString &text, bool snakeCase, Key &key)
{
    const QString mapped = snakeCase && text.contains(u'_') ? convertKeyFromSnakeCase(text) : text;
    key.size = -1;
    if (mapped.size() > qsizetype(sizeof key.buffer))
        return;
    // Filled apart from the key, so a non-ASCII character midway leaves it naming no field.
    char ascii[sizeof key.buffer];
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        const char16_t c = mapped.at(i).unicode();
        if (c >= 0x80)
            return;
        ascii[i] = char(c);
    }
    key.setCopy(ascii, mapped.size());
}

} // namespace mirvelta::replyFields
