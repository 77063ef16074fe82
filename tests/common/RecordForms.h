#pragma once
// The stored form of a record and whether a decoder accepts its input, for the model's tests.
#include "Model.h"

namespace mirvelta::test {

template <class R> QByteArray stored(const R &r)
{
    JsonWriter w;
    r.writeJson(w);
    return w.bytes();
}

template <class F> bool decodes(F &&decode)
{
    try {
        decode();
        return true;
    } catch (const DecodingError &) {
        return false;
    }
}

} // namespace mirvelta::test
