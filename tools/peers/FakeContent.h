#pragma once
// The fake service's file content: each byte comes from a seed and its offset, so any range of a
// large file is made on demand and a test can hash the whole without storing it.
#include <QByteArray>

namespace mirvelta::test::FakeContent {

// Byte `offset` of the file with `seed`.
char byteAt(quint32 seed, qint64 offset);
// `length` bytes from `offset`, written to `out` / returned.
void fill(quint32 seed, qint64 offset, char *out, qint64 length);
QByteArray range(quint32 seed, qint64 offset, qint64 length);
// SHA-256 of the first `size` bytes, raw 32 bytes like QCryptographicHash::result().
QByteArray sha256Of(quint32 seed, qint64 size);

} // namespace mirvelta::test::FakeContent
