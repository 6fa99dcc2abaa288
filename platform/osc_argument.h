#pragma once
// One argument of a received OSC message, copied out of the datagram so that it can outlive
// the dispatch (a handler that starts a task hands its arguments on).

#include <QByteArray>

#include <cstdint>
#include <variant>
#include <vector>

namespace px {

struct OscTimeTag {
    std::uint32_t seconds = 0;  // since 1900-01-01 00:00 UTC
    std::uint32_t fraction = 0; // in units of 2^-32 seconds
};

struct OscArgument {
    // The OSC type tag: 'i' int32, 'h' int64, 'f' float32, 'd' double, 's' string, 'S' symbol,
    // 'c' char, 'b' blob, 'm' MIDI, 'r' RGBA colour, 't' time tag, 'T' true, 'F' false,
    // 'N' nil, 'I' infinitum.
    char type = 'N';
    // i, h, c: the integer; f, d: the value (a float32 widened exactly); s, S, b: the bytes;
    // m, r: the four bytes in wire order; t: the time tag; T, F, N, I: nothing.
    std::variant<std::monostate, std::int64_t, double, QByteArray, OscTimeTag> value;

    static OscArgument int32(std::int32_t v) { return {'i', std::int64_t(v)}; }
    static OscArgument int64(std::int64_t v) { return {'h', v}; }
    static OscArgument float32(float v) { return {'f', double(v)}; }
    static OscArgument float64(double v) { return {'d', v}; }
    static OscArgument string(const QByteArray &v) { return {'s', v}; }
    static OscArgument boolean(bool v) { return {v ? 'T' : 'F', std::monostate{}}; }

    bool is_string() const { return type == 's' || type == 'S'; }
};

using OscArguments = std::vector<OscArgument>;

} // namespace px
