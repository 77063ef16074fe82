/*
 * Looks up response headers by name regardless of case, the first match winning; hasHeader tells
 * an absent header from an empty one, which header returns alike.
 */
#include "ChunkedDownloadTransport.h"

namespace mirvelta {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace mirvelta
