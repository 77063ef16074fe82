/*
 * Supplies Persian for two source texts in the FileDialog context and a null string for everything
 * else, which lets Qt ask its other translators.
 */
#include "PanelTexts.h"

#include <cstring>

namespace mirvelta {

QString PanelTexts::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!context || !sourceText || std::strcmp(context, "FileDialog") != 0)
        return {};
    if (std::strcmp(sourceText, "Filter") == 0)
        return QStringLiteral("نوع فایل");
    if (std::strcmp(sourceText, "File name") == 0)
        return QStringLiteral("نام فایل");
    return {};
}

} // namespace mirvelta
