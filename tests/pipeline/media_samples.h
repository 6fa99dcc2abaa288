#pragma once
// Small media files of each kind, written byte by byte: just enough of each format for its
// signature and a minimal valid header.

#include <QByteArray>

namespace pxtest::media {

QByteArray png();  // 1x1 RGB image
QByteArray gif();  // 1x1 image
QByteArray jpeg(); // JFIF header between SOI and EOI
QByteArray mp4();  // ftyp and an empty mdat box
QByteArray pdf();
QByteArray mp3(); // ID3v2 header and one silent frame

} // namespace pxtest::media
