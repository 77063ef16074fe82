#pragma once
// What every fuzz target shares: the libFuzzer entry point each one defines, and the one way a
// target reports a broken property (an abort, which both libFuzzer and the corpus replay catch).
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace mirvelta::fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[noreturn]] inline void broken(const char *property, const QByteArray &detail = {})
{
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.constData());
    std::abort();
}

inline void require(bool holds, const char *property, const QByteArray &detail = {})
{
    if (!holds)
        broken(property, detail);
}

} // namespace mirvelta::fuzz
