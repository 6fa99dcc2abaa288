// The text forms of OSC arguments, as the bridge publishes them.

#include "control/osc_text.h"

#include <QLocale>
#include <QtTest>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

// Registers the type with Qt's meta-type system, so it can serve as a test-data column type in
// addColumn and be read back with QFETCH in other_types.
Q_DECLARE_METATYPE(px::OscArgument)

namespace {

// Pairs any type tag with a raw byte payload. The symbol, blob, MIDI and colour rows use it to
// build their arguments.
px::OscArgument bytes_argument(char type, const QByteArray &bytes) {
    return {type, bytes};
}

// The fewest significant digits (1..17) whose "%.*e" form reads back as `value`, found by
// trying them all: an oracle independent of the code under test.
int shortest_digits(double value) {
    // Sixty-four characters hold any "%.*e" rendering of a double at up to 17 significant digits,
    // including sign and exponent.
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        // A precision of digits - 1 after the point gives exactly `digits` significant digits in
        // exponent form. For example, digits 3 on 0.1 gives "1.00e-01".
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        if (std::strtod(text, nullptr) == value)
            return digits;
    }
    // Seventeen significant digits always read back as the same double, so the loop returns before
    // it reaches this line.
    return 17;
}

// Counts the significant digits in a published number. It takes the part before 'e', drops the
// sign and the point, then strips leading and trailing zeros. "0.00010000000474974513" gives 17,
// "9.999999747378752e-05" gives 16, and "100.0" becomes "1000" and then "1", giving 1.
int significant_digits(const QString &text) {
    QString mantissa = text.section(QLatin1Char('e'), 0, 0);
    mantissa.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    while (mantissa.startsWith(QLatin1Char('0')))
        mantissa.remove(0, 1);
    while (mantissa.endsWith(QLatin1Char('0')))
        mantissa.chop(1);
    // Zero text such as "0.0" strips down to nothing, so the result is held at one digit.
    return std::max(1, int(mantissa.size()));
}

} // namespace

class TestOscText : public QObject {
    Q_OBJECT
private slots:
    // initTestCase runs before every test function, so each row below is formatted under this
    // default locale.
    void initTestCase() {
        // A locale that writes "0,5" must not reach the published text.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void float32_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.5") << 0.5f << "0.5";
        QTest::newRow("1") << 1.0f << "1.0";
        QTest::newRow("-3") << -3.0f << "-3.0";
        // The text is the shortest text of the float's exact value widened to double, not of the
        // float. That is why the nearest float to 0.1 prints seventeen digits.
        QTest::newRow("nearest 0.1") << 0.1f << "0.10000000149011612";
        QTest::newRow("nearest 123.456") << 123.456f << "123.45600128173828";
        // These two rows straddle the lower notation bound. The nearest float to 0.0001 widens to
        // just under 1e-4 and takes exponent form, while the next float up stays in fixed form.
        QTest::newRow("nearest 0.0001, below it") << 0.0001f << "9.999999747378752e-05";
        QTest::newRow("next above 0.0001")
            << std::nextafter(0.0001f, 1.0f) << "0.00010000000474974513";
        // These two rows straddle the upper bound. 1e16f rounds above 1e16 and takes exponent
        // form, while the float just below stays fixed with ".0" appended.
        QTest::newRow("nearest 1e16") << 1e16f << "1.0000000272564224e+16";
        QTest::newRow("largest below 1e16") << std::nextafter(1e16f, 0.0f) << "9999999198822400.0";
        QTest::newRow("100") << 100.0f << "100.0";
        QTest::newRow("-1024.5") << -1024.5f << "-1024.5";
        // 2^-20 is about 9.5e-7, below 1e-4, so it is written with an exponent, in its exact 14
        // digits.
        QTest::newRow("2^-20") << std::ldexp(1.0f, -20) << "9.5367431640625e-07";
        QTest::newRow("max") << std::numeric_limits<float>::max() << "3.4028234663852886e+38";
        QTest::newRow("smallest subnormal")
            << std::numeric_limits<float>::denorm_min() << "1.401298464324817e-45";
        QTest::newRow("0") << 0.0f << "0.0";
        QTest::newRow("-0") << -0.0f << "-0.0";
        QTest::newRow("inf") << std::numeric_limits<float>::infinity() << "inf";
        QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << "-inf";
        // The sign of a NaN is dropped: both NaN rows give "nan".
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << "nan";
        QTest::newRow("-nan") << -std::numeric_limits<float>::quiet_NaN() << "nan";
    }
    void float32() {
        QFETCH(float, value);
        QFETCH(QString, text);
        QCOMPARE(px::osc_text(px::OscArgument::float32(value)), text);
    }

    void float64_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Doubles use the same rules as widened floats. Shortest digits, fixed form from 1e-4 up
        // to below 1e16, and otherwise an exponent with a sign and at least two digits, as in
        // "1e-05".
        QTest::newRow("0.1") << 0.1 << "0.1";
        QTest::newRow("0.001") << 0.001 << "0.001";
        QTest::newRow("1e-05") << 1e-5 << "1e-05";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("1e22") << 1e22 << "1e+22";
        QTest::newRow("1.5e300") << 1.5e300 << "1.5e+300";
        QTest::newRow("subnormal") << 5e-324 << "5e-324";
        // This value is at least 1e16, so it takes exponent form even though it is a whole number.
        QTest::newRow("123456789012345680") << 123456789012345680.0 << "1.2345678901234568e+17";
        // 2^53 is below 1e16, so it stays in fixed form with ".0" appended, just as integral
        // values like "100.0" do.
        QTest::newRow("2^53") << 9007199254740992.0 << "9007199254740992.0";
    }
    void float64() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(px::osc_text(px::OscArgument::float64(value)), text);
    }

    // Any float32 reads back from its text as the same double, in the fewest digits, in
    // the notation its magnitude calls for.
    void float32_round_trip() {
        // A fixed seed makes every run check the same 50000 bit patterns, so a failing text can be
        // reproduced.
        std::mt19937 random(20240501);
        for (int n = 0; n < 50000; ++n) {
            // Raw 32-bit patterns cover normal and subnormal floats of every exponent, not just a
            // value range.
            const std::uint32_t bits = random();
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Infinities, NaNs and zeros have fixed texts, which the float32 rows check.
            if (!std::isfinite(value) || value == 0)
                continue;
            // All checks compare against the widened double, because the text is expected to
            // denote the double, not the float.
            const double widened = value;
            const QString text = px::osc_text(px::OscArgument::float32(value));
            const QByteArray latin = text.toLatin1();

            double back = 0;
            // std::from_chars ignores the locale, so a decimal comma left by the German default
            // would stop the parse early. The check that `end` reaches the end of the text catches
            // that case too.
            const auto [end, error] =
                std::from_chars(latin.constData(), latin.constData() + latin.size(), back);
            QVERIFY2(error == std::errc() && end == latin.constData() + latin.size(),
                     latin.constData());
            QVERIFY2(back == widened, latin.constData());
            QVERIFY2(significant_digits(text) == shortest_digits(widened), latin.constData());

            const double magnitude = std::fabs(widened);
            const int e = text.indexOf(QLatin1Char('e'));
            // These bounds mirror the notation rule that the boundary rows of float32_data pin
            // down.
            if (magnitude >= 1e-4 && magnitude < 1e16) {
                QVERIFY2(e < 0, latin.constData());
                const int point = text.indexOf(QLatin1Char('.'));
                // The point has at least one digit on each side: "1.0" passes, while "1." or ".5"
                // would fail.
                QVERIFY2(point > 0 && point < text.size() - 1, latin.constData());
            } else {
                QVERIFY2(e > 0, latin.constData());
                const QString exponent = text.mid(e + 1);
                // The exponent keeps its sign and at least two digits, so "e-05" leaves "-05",
                // three characters.
                QVERIFY2(exponent.size() >= 3 &&
                             (exponent[0] == QLatin1Char('+') || exponent[0] == QLatin1Char('-')),
                         latin.constData());
            }
        }
    }

    void other_types_data() {
        QTest::addColumn<px::OscArgument>("argument");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << px::OscArgument::string("fast") << "fast";
        QTest::newRow("empty string") << px::OscArgument::string("") << "";
        // Commas pass through unchanged and are not escaped.
        QTest::newRow("string with commas") << px::OscArgument::string("a,b,") << "a,b,";
        QTest::newRow("UTF-8 string") << px::OscArgument::string("gr\xc3\xb6\xc3\x9f"
                                                                 "e")
                                      << QString::fromUtf8("gr\xc3\xb6\xc3\x9f"
                                                           "e");
        // A symbol is written as its raw bytes, like a string.
        QTest::newRow("symbol") << bytes_argument('S', "sym") << "sym";
        QTest::newRow("int32 3") << px::OscArgument::int32(3) << "3";
        QTest::newRow("int32 0") << px::OscArgument::int32(0) << "0";
        QTest::newRow("int32 min")
            << px::OscArgument::int32(std::numeric_limits<std::int32_t>::min()) << "-2147483648";
        QTest::newRow("int32 max")
            << px::OscArgument::int32(std::numeric_limits<std::int32_t>::max()) << "2147483647";
        QTest::newRow("int64 min")
            << px::OscArgument::int64(std::numeric_limits<std::int64_t>::min())
            << "-9223372036854775808";
        QTest::newRow("int64 12345678901") << px::OscArgument::int64(12345678901) << "12345678901";
        // Booleans are capitalised as "True" and "False".
        QTest::newRow("true") << px::OscArgument::boolean(true) << "True";
        QTest::newRow("false") << px::OscArgument::boolean(false) << "False";
        // The char tag carries its character as an int64 and is written as that character.
        QTest::newRow("char") << px::OscArgument{'c', std::int64_t('x')} << "x";
        // Nil is written as "None", and infinitum as "inf", the same text as a float infinity.
        QTest::newRow("nil") << px::OscArgument{'N', std::monostate{}} << "None";
        QTest::newRow("infinitum") << px::OscArgument{'I', std::monostate{}} << "inf";
        // A blob becomes two lowercase hex digits per byte with no prefix, so an empty blob gives
        // "".
        QTest::newRow("blob") << bytes_argument('b', QByteArray("\x00\x01\xab\xff", 4))
                              << "0001abff";
        QTest::newRow("empty blob") << bytes_argument('b', QByteArray()) << "";
        // MIDI uses the same hex form with a "midi:" prefix, and colour uses a "#" prefix.
        QTest::newRow("MIDI") << bytes_argument('m', QByteArray("\x00\x90\x3c\x7f", 4))
                              << "midi:00903c7f";
        QTest::newRow("colour") << bytes_argument('r', QByteArray("\xff\x80\x00\xff", 4))
                                << "#ff8000ff";
        // The text is the seconds, a point, then the fraction as fraction / 2^32. Here 0x80000000
        // / 2^32 = 0.5, giving "3913056000.5".
        QTest::newRow("time tag, half second")
            << px::OscArgument{'t', px::OscTimeTag{3913056000u, 0x80000000u}} << "3913056000.5";
        // A zero fraction still prints ".0".
        QTest::newRow("time tag, whole") << px::OscArgument{'t', px::OscTimeTag{5, 0}} << "5.0";
        // 1 / 2^32 is exactly 0.00000000023283064365386962890625, and it is written in full
        // without rounding. The next row shows (2^32 - 1) / 2^32 written the same way.
        QTest::newRow("time tag, finest fraction")
            << px::OscArgument{'t', px::OscTimeTag{1, 1}} << "1.00000000023283064365386962890625";
        QTest::newRow("time tag, largest fraction")
            << px::OscArgument{'t', px::OscTimeTag{0, 0xffffffffu}}
            << "0.99999999976716935634613037109375";
        // Seconds 0 with fraction 1 is the reserved OSC "immediately" time tag, so it gets this
        // word instead of a number.
        QTest::newRow("time tag, immediately")
            << px::OscArgument{'t', px::OscTimeTag{0, 1}} << "immediately";
    }
    void other_types() {
        QFETCH(px::OscArgument, argument);
        QFETCH(QString, text);
        QCOMPARE(px::osc_text(argument), text);
    }
};

QTEST_GUILESS_MAIN(TestOscText)
#include "test_osc_text.moc"
