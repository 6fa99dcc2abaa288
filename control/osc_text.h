#pragma once
// The text form of an OSC argument, as the bridge publishes it and the log shows it.
// Independent of the user's locale.
//
//   string, symbol   its characters (UTF-8), unchanged
//   int32, int64     decimal digits, "-" before a negative value
//   float32, double  real_text() of the value (a float32 widened exactly to double)
//   char             the character (its code read as Latin-1)
//   true, false      "True", "False"
//   nil              "None"
//   infinitum        "inf"
//   blob             its bytes in lowercase hexadecimal, two digits each, nothing between
//                    ("" for an empty blob)
//   MIDI             "midi:" and the four bytes (port, status, data 1, data 2) in lowercase
//                    hexadecimal, e.g. "midi:00903c7f"
//   RGBA colour      "#" and red, green, blue, alpha in lowercase hexadecimal: "#ff8000ff"
//   time tag         the seconds since 1900-01-01 00:00 UTC, exactly, in plain decimal with
//                    at least one digit after the point: "3913056000.5"; the time tag that
//                    means "immediately" (0 seconds, fraction 1) gives "immediately"

#include "platform/osc_argument.h"

#include <QString>

namespace px {

QString osc_text(const OscArgument &argument);

// The shortest decimal that reads back as `value`: plain notation with at least one digit
// after the point when the value is 0 or its magnitude lies in [1e-4, 1e16), otherwise
// scientific notation with a signed exponent of two digits or more ("9.999999747378752e-05",
// "1e+16"); "-0.0", "inf", "-inf", "nan".
QString real_text(double value);

} // namespace px
