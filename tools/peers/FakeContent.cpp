/*
 * Makes file content by calculation instead of storage. The seed is mixed into a key, key plus
 * word index is mixed into eight bytes, and a byte's place within its word follows from its
 * offset. Single bytes, ranges and hashes all rest on this rule, so they agree with each other
 * whatever offset a read starts at.
 */
#include "FakeContent.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QtEndian>

namespace mirvelta::test::FakeContent {

// Deterministic content: each little-endian 8-byte word is a SplitMix64 output of the seed's key
// plus the word's index, so any range is cheap to make and no two offsets repeat a pattern.

namespace {
inline quint64 splitmix(quint64 z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
inline quint64 seedKey(quint32 seed) { return splitmix(quint64(seed) * 0xd6e8feb86659fd93ULL + 0x5851f42d4c957f2dULL); }
inline quint64 contentWord(quint64 key, qint64 wordIndex) { return splitmix(key + quint64(wordIndex)); }
} // namespace

// Offset 10 lies in word 1 (10 >> 3) at byte 2 (10 & 7), so the word is shifted by 16 bits.
char byteAt(quint32 seed, qint64 offset)
{
    const quint64 w = contentWord(seedKey(seed), offset >> 3);
    return char((w >> ((offset & 7) * 8)) & 0xff);
}

void fill(quint32 seed, qint64 offset, char *out, qint64 length)
{
    const quint64 key = seedKey(seed);
    // Single bytes up to the next word boundary; the loop below relies on starting at one.
    while (length > 0 && (offset & 7)) {
        *out++ = char((contentWord(key, offset >> 3) >> ((offset & 7) * 8)) & 0xff);
        ++offset;
        --length;
    }
    qint64 word = offset >> 3;
    while (length >= 8) {
        qToLittleEndian<quint64>(contentWord(key, word), out);
        out += 8;
        ++word;
        length -= 8;
    }
    // The last 1 to 7 bytes, lowest byte first like the full words.
    if (length > 0) {
        const quint64 w = contentWord(key, word);
        for (qint64 i = 0; i < length; ++i)
            out[i] = char((w >> (i * 8)) & 0xff);
    }
}

// A negative length gives an empty array.
QByteArray range(quint32 seed, qint64 offset, qint64 length)
{
    QByteArray out(qsizetype(qMax<qint64>(0, length)), Qt::Uninitialized);
    fill(seed, offset, out.data(), out.size());
    return out;
}

QByteArray sha256Of(quint32 seed, qint64 size)
{
    // Hashing a large file is slow, so results are kept for the life of the process.
    static QMutex mutex;
    static QHash<QPair<quint32, qint64>, QByteArray> cache;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind({seed, size});
        if (it != cache.constEnd())
            return *it;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 n = qMin<qint64>(buffer.size(), size - at);
        fill(seed, at, buffer.data(), n);
        hash.addData(QByteArrayView(buffer.constData(), n));
        at += n;
    }
    const QByteArray result = hash.result();
    // The lock is not held while hashing, so two threads may compute the same entry; both get the
    // same result.
    QMutexLocker lock(&mutex);
    cache.insert({seed, size}, result);
    return result;
}

} // namespace mirvelta::test::FakeContent
