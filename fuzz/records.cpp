// Stored forms: whatever the readers of the stored lists, the cached catalogue and the download
// journal accept reads back equal once written, and writing it again gives the same bytes.
#include "DownloadRecord.h"
#include "Fuzz.h"
#include "Model.h"

using namespace mirvelta;

namespace {

template <class T> void listRoundTrip(const QByteArray &input, const char *what)
{
    QList<T> decoded;
    try {
        decoded = decodeList<T>(input);
    } catch (const DecodingError &) {
        return;
    }
    const QByteArray written = encodeList(decoded);
    QList<T> again;
    try {
        again = decodeList<T>(written);
    } catch (const DecodingError &) {
        fuzz::broken(what, "written form does not read back: " + written);
    }
    fuzz::require(again == decoded, what, "read back as another record: " + written);
    fuzz::require(encodeList(again) == written, what, "written twice differently: " + written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    listRoundTrip<Title>(input, "stored titles");
    listRoundTrip<Resume>(input, "stored history");
    listRoundTrip<OfflineFile>(input, "stored offline files");
    // A list of titles also stands for a catalogue: both halves from the same bytes.
    try {
        const Catalog catalog = Catalog::decode(input);
        const QByteArray written = catalog.encode();
        const Catalog again = Catalog::decode(written);
        fuzz::require(again.movies == catalog.movies && again.series == catalog.series, "stored catalogue", written);
    } catch (const DecodingError &) {
    }
    try {
        const DownloadRecord record = DownloadRecord::fromJournalBytes(input);
        const QByteArray written = record.journalBytes();
        DownloadRecord again;
        try {
            again = DownloadRecord::fromJournalBytes(written);
        } catch (const DecodingError &) {
            fuzz::broken("download journal", "written form does not read back: " + written);
        }
        fuzz::require(again == record, "download journal", "read back as another record: " + written);
        fuzz::require(again.journalBytes() == written, "download journal", "written twice differently: " + written);
    } catch (const DecodingError &) {
    }
    return 0;
}
