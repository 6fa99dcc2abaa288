#include "tests/pipeline/media_samples.h"

namespace pxtest::media {

namespace {

quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 v) {
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

QByteArray png_chunk(const QByteArray &type, const QByteArray &data) {
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

} // namespace

// 1x1 RGB image: signature, IHDR, IDAT (one zlib-stored scanline), IEND.
QByteArray png() {
    const QByteArray ihdr = be32(1) + be32(1) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = QByteArray::fromHex("789c626060f80f0000ffff03000101");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", QByteArray());
}

// 1x1 image with a global colour table, one image block and the trailer.
QByteArray gif() {
    return QByteArray::fromHex("474946383961010001008000000000"
                               "00ffffff"
                               "2c00000000010001000002024401003b");
}

// SOI, a JFIF APP0 segment, EOI.
QByteArray jpeg() {
    return QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9");
}

// An ftyp box naming the ISO base media brands, then an empty mdat box.
QByteArray mp4() {
    return be32(24) + "ftypisom" + be32(0x200) + "isomiso2" + be32(8) + "mdat";
}

QByteArray pdf() {
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// An ID3v2 tag header, then one MPEG-1 Layer III frame (128 kbit/s, 44.1 kHz) of silence.
QByteArray mp3() {
    return QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + QByteArray::fromHex("fffb9064") +
           QByteArray(413, '\0');
}

} // namespace pxtest::media
