/*
 * Turns a decoded OSC argument into the text used by the bridge and the log. osc_text chooses the
 * form by the type tag and reads the matching alternative of the value variant. It returns an
 * empty string when the tag and the stored alternative disagree, or when the tag is unknown. Reals
 * go through real_text, built on std::to_chars, so the output ignores the locale and reads back to
 * the same value. Time tags are printed exactly, with 128-bit integer arithmetic.
 */
#include "control/osc_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace px {

namespace {

QString hex(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// seconds + fraction / 2^32, exactly: fraction / 2^32 = fraction * 5^32 / 10^32.
QString timetag_text(const OscTimeTag &tag) {
    // Seconds 0 with fraction 1 is the OSC encoding of "immediately", and it is named instead of
    // printed.
    if (tag.seconds == 0 && tag.fraction == 1)
        return QStringLiteral("immediately");
    // The fraction is below 2^32, so fraction times 5^32 is below 10^32 and fits in 128 bits. For
    // example, fraction 2^31 becomes 5 followed by 31 zeros.
    unsigned __int128 scaled = tag.fraction;
    for (int i = 0; i < 32; ++i)
        scaled *= 5;
    // fraction / 2^32 has exactly 32 decimal places. Trailing zeros are trimmed, and an all-zero
    // fraction keeps a single "0", giving for example "12.0".
    std::string digits(32, '0');
    for (int i = 31; i >= 0; --i, scaled /= 10)
        digits[size_t(i)] = char('0' + int(scaled % 10));
    const size_t last = digits.find_last_not_of('0');
    digits.resize(last == std::string::npos ? 1 : last + 1);
    return QString::number(tag.seconds) + QLatin1Char('.') + QString::fromLatin1(digits.c_str());
}

} // namespace

QString real_text(double value) {
    // NaN, the infinities and zero are handled before to_chars. The zero case keeps the sign, so
    // negative zero gives "-0.0".
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // The shortest round-trip digits, in scientific form: "-d.ddde+XX".
    char buffer[64];
    // to_chars with a format but no precision gives the shortest digits that read back as the same
    // double.
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view scientific(buffer, size_t(end - buffer));
    const size_t e = scientific.find('e');
    const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    // Magnitudes outside [1e-4, 1e16) keep the scientific form unchanged, for example "1e+16".
    if (exponent < -4 || exponent >= 16)
        return QString::fromLatin1(scientific.data(), int(scientific.size()));

    // The sign and the point are stripped from the mantissa, then the digits are placed by the
    // exponent. For 123.45, "1.2345e+02" gives digits "12345" with 3 whole digits, so "123.45".
    // For 1000, "1e+03" is padded to "1000.0". For 0.00123, "1.23e-03" gives "0.00123".
    const bool negative = value < 0;
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    std::string plain = negative ? "-" : "";
    if (exponent >= 0) {
        const size_t whole = size_t(exponent) + 1;
        if (digits.size() <= whole)
            plain += digits + std::string(whole - digits.size(), '0') + ".0";
        else
            plain += digits.substr(0, whole) + "." + digits.substr(whole);
    } else {
        plain += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(plain.c_str());
}

// Tags 'T', 'F', 'N' and 'I' ignore the value. For 'c', the integer is truncated to a char and
// read as Latin-1.
QString osc_text(const OscArgument &argument) {
    const auto *integer = std::get_if<std::int64_t>(&argument.value);
    const auto *real = std::get_if<double>(&argument.value);
    const auto *bytes = std::get_if<QByteArray>(&argument.value);
    const auto *tag = std::get_if<OscTimeTag>(&argument.value);
    switch (argument.type) {
    case 's':
    case 'S':
        return bytes ? QString::fromUtf8(*bytes) : QString();
    case 'i':
    case 'h':
        return integer ? QString::number(qlonglong(*integer)) : QString();
    case 'f':
    case 'd':
        return real ? real_text(*real) : QString();
    case 'c':
        return integer ? QString(QChar::fromLatin1(char(*integer))) : QString();
    case 'T':
        return QStringLiteral("True");
    case 'F':
        return QStringLiteral("False");
    case 'N':
        return QStringLiteral("None");
    case 'I':
        return QStringLiteral("inf");
    case 'b':
        return bytes ? hex(*bytes) : QString();
    case 'm':
        return bytes ? QStringLiteral("midi:") + hex(*bytes) : QString();
    case 'r':
        return bytes ? QStringLiteral("#") + hex(*bytes) : QString();
    case 't':
        return tag ? timetag_text(*tag) : QString();
    default:
        return QString();
    }
}

} // namespace px
