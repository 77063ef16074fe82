#pragma once
// What the two readers of catalogue replies share (the one over the bytes and the one over the
// parsed document): object keys mapped from snake_case into a small ASCII buffer, and the title
// fields those keys name, so that telling a record's fields apart allocates nothing and both
// readers name the same fields.
#include "Json.h"

#include <cstring>

namespace mirvelta::replyFields {

// An object key after the key mapping. Field names are short ASCII; a key that cannot be one is
// kept as unusable and only skipped.
struct Key {
    const char *data = nullptr;
    qsizetype size = -1; // -1: names no field
    char buffer[48];

    template <qsizetype N> bool is(const char (&name)[N]) const
    {
        return size == N - 1 && std::memcmp(data, name, N - 1) == 0;
    }

    void setCopy(const char *from, qsizetype n)
    {
        if (n > qsizetype(sizeof buffer)) {
            size = -1;
            return;
        }
        std::memcpy(buffer, from, size_t(n));
        data = buffer;
        size = n;
    }
};

// The ASCII form of convertKeyFromSnakeCase (same steps, same result) over code units already
// known to be ASCII, one byte or two each.
template <class Unit> void mapSnakeCase(const Unit *raw, qsizetype n, Key &key)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    char out[sizeof key.buffer];
    qsizetype size = 0;
    const auto put = [&](char c) {
        if (size == qsizetype(sizeof out))
            size = -1;
        if (size >= 0)
            out[size++] = c;
    };
    const auto copy = [&] {
        for (qsizetype i = 0; i < n; ++i)
            put(char(raw[i]));
        key.size = -1;
        if (size >= 0)
            key.setCopy(out, size);
    };
    qsizetype first = 0;
    while (first < n && raw[first] == '_')
        ++first;
    if (first == n)
        return copy();
    qsizetype last = n - 1;
    while (last > first && raw[last] == '_')
        --last;
    qsizetype parts = 0;
    for (qsizetype i = first; i <= last; ++i) {
        if (raw[i] != '_' && (i == first || raw[i - 1] == '_'))
            ++parts;
    }
    if (parts <= 1)
        return copy();
    for (qsizetype i = 0; i < first; ++i)
        put('_');
    bool firstPart = true;
    for (qsizetype i = first; i <= last;) {
        if (raw[i] == '_') {
            ++i;
            continue;
        }
        put(firstPart ? lower(char(raw[i])) : upper(char(raw[i])));
        for (++i; i <= last && raw[i] != '_'; ++i)
            put(lower(char(raw[i])));
        firstPart = false;
    }
    for (qsizetype i = last + 1; i < n; ++i)
        put('_');
    key.size = -1;
    if (size >= 0)
        key.setCopy(out, size);
}

// A key as text, mapped when `snakeCase` as convertKeyFromSnakeCase maps it; it names a field
// only when the result is short ASCII.
void keyFromText(const QString &text, bool snakeCase, Key &key);

enum TitleField { fTitle, fType, fYear, fImdbId, fPosterUrl, fBackdropUrl, fUpdated, fSources, fRating, fDubbed, fSubbed, fGenres, fFaTitle, fNone };

inline TitleField titleField(const Key &k)
{
    switch (k.size) {
    case 4: return k.is("type") ? fType : k.is("year") ? fYear : fNone;
    case 5: return k.is("title") ? fTitle : fNone;
    case 6: return k.is("imdbId") ? fImdbId : k.is("rating") ? fRating : k.is("dubbed") ? fDubbed : k.is("subbed") ? fSubbed : k.is("genres") ? fGenres : fNone;
    case 7: return k.is("updated") ? fUpdated : k.is("sources") ? fSources : k.is("faTitle") ? fFaTitle : fNone;
    case 9: return k.is("posterUrl") ? fPosterUrl : fNone;
    case 11: return k.is("backdropUrl") ? fBackdropUrl : fNone;
    default: return fNone;
    }
}

} // namespace mirvelta::replyFields
