// SPDX-License-Identifier: MIT
#include "MdbValues.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jet {

namespace {

// Turns the stored bytes of Access columns into values and back, working on buffers in memory with
// no state between calls. Reading goes through decodeFixed, which leaves money, dates, GUIDs and
// decimals to text helpers, and through decodeUnicodeText for strings. Writing goes through
// encodeUnicodeText and encodeFixed, which gives back bytes or a reason in `problem` rather than
// throwing. Number texts pass splitDecimal and then scaled, so Currency and Decimal are computed
// in integers and not through a double. Dates share one pair of calendar functions, and strings
// cross between UTF-8 and UTF-16 by another.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// Code points of valid UTF-8 (the toolkit's strings); a broken sequence
// reads as U+FFFD.
std::vector<char16_t> utf8ToUtf16(const std::string& s) {
    std::vector<char16_t> units;
    units.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xfffd;
        // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. Zero marks
        // a byte that cannot start a character, such as a stray 10xxxxxx.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A bad lead byte, or a sequence the string is too short for, gives one U+FFFD and skips a
        // single byte, so reading goes on at the next one.
        if (n == 0 || i + std::size_t(n) > s.size()) {
            n = 1;
        } else {
            // Keeps the payload bits of the lead byte: 0x7f >> n is 0x1f, 0x0f and 0x07 for n of
            // 2, 3 and 4. E2 82 AC gives 2, then 0x82, then 0x20AC.
            cp = n == 1 ? c : c & (0x7f >> n);
            for (int k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3f);
        }
        i += std::size_t(n);
        // Code points above U+FFFF take two units. U+1F600 leaves 0xF600 after the subtraction,
        // whose upper bits give D83D and low ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(char16_t(0xd800 + (cp >> 10)));
            units.push_back(char16_t(0xdc00 + (cp & 0x3ff)));
        } else {
            units.push_back(char16_t(cp));
        }
    }
    return units;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), and back.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves the origin to 0000-03-01, 719468 days before 1970-01-01, so that a computed year
    // starts in March and a leap day falls at its very end.
    z += 719468;
    // An era is 400 years or 146097 days. Division rounds toward zero, so a negative z is shifted
    // first to get the floor, which keeps `doe` within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counted from March as 0, months follow a pattern of 153 days in five, so no table is needed.
    // Day 306 gives mp 10 and d 1, which is January 1 and so belongs to the next civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += (m <= 2);
}

// The inverse of civilFromDays. It does not test the day against the month; daysFromText does so
// before calling. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
// 584388 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

std::int64_t le64(const unsigned char* p) {
    return std::int64_t(std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32));
}

// The low `n` bytes of v, lowest first. Higher bytes are dropped without a check, so callers test
// the range before. A negative number cast to unsigned keeps its two's complement form: -2 in two
// bytes is FE FF.
std::vector<unsigned char> le(std::uint64_t v, int n) {
    std::vector<unsigned char> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        b[std::size_t(i)] = std::uint8_t(v >> (8 * i));
    return b;
}

Encoded refused(std::string why) {
    return {{}, std::move(why)};
}

// An exact decimal text: an optional sign, digits, an optional point and
// more digits. The digits without the point and the number after it.
bool splitDecimal(const std::string& text, bool& negative, std::string& digits, int& fraction) {
    std::size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    digits.clear();
    // -1 means no point was met yet, so a second point fails the first test in the loop and is
    // refused as a non-digit. "12.50" ends with digits 1250 and fraction 2.
    fraction = -1;
    for (; i < text.size(); ++i) {
        if (text[i] == '.' && fraction < 0)
            fraction = 0;
        else if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
            if (fraction >= 0)
                ++fraction;
        } else
            return false;
    }
    if (fraction < 0)
        fraction = 0;
    // An empty text, a lone sign and a lone point have no digit and fail, while "5." and ".5"
    // pass.
    return !digits.empty();
}

// `digits` with `fraction` of them after the point as a count of units of
// 10^-scale, when it is one exactly and below `limit`.
bool scaled(std::string digits, int fraction, int scale, unsigned __int128 limit,
            unsigned __int128& out) {
    // Surplus decimals go only while they are zeros, so nothing is rounded: at scale 4, 1.50000
    // passes as 1.5000 and 1.00001 fails.
    while (fraction > scale) {
        if (digits.back() != '0')
            return false;
        digits.pop_back();
        --fraction;
    }
    // Missing decimals are filled up: 12.5 at scale 4 is 125 with 000 added, 125000 units.
    digits.append(std::size_t(scale - fraction), '0');
    unsigned __int128 v = 0;
    for (char c : digits) {
        // The limit is tested after each digit, so v is below it whenever it is multiplied. This
        // cannot overflow as long as ten times `limit` fits in 128 bits.
        v = v * 10 + unsigned(c - '0');
        if (v >= limit)
            return false;
    }
    out = v;
    return true;
}

} // namespace

// Joins surrogate pairs and puts U+FFFD for a half without its partner. D83D DE00 gives 0x10000 +
// 0xF400 + 0x200 = U+1F600. A lone high half uses up only itself; the unit after it is read on its
// own.
std::string utf16ToUtf8(const std::vector<char16_t>& units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c < 0xe000) {
            c = 0xfffd;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string guidText(const unsigned char* b) {
    // The stored byte for each printed pair. encodeFixed holds the same table and must agree with
    // it, or an ID would not survive a read and a write. Stored 78 56 34 12 prints as 12345678.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        s += hex[b[order[i]] >> 4];
        s += hex[b[order[i]] & 0xf];
    }
    return s + "}";
}

std::string decimalText(const unsigned char* p, int scale) {
    unsigned __int128 v = 0;
    for (int w = 0; w < 4; ++w)
        v = (v << 32) | get32(p + 1 + 4 * w);
    std::string digits;
    // The loop runs at least once, so that zero still gives one digit.
    do {
        digits.insert(digits.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v != 0);
    if (scale > 0) {
        // At least one digit before the point.
        const std::size_t fraction = std::size_t(scale);
        // The number 5 at scale 3 is padded to 0005 and becomes 0.005.
        if (digits.size() <= fraction)
            digits = std::string(fraction + 1 - digits.size(), '0') + digits;
        const std::size_t point = digits.size() - fraction;
        digits = digits.substr(0, point) + '.' + digits.substr(point);
    }
    // A sign stored on a zero is dropped, so that no "-0.00" comes out.
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (p[0] & 0x80) && !zero ? "-" + digits : digits;
}

std::string currencyText(std::int64_t v) {
    const bool negative = v < 0;
    // Negated as unsigned, since the lowest 64-bit value has no positive counterpart in int64_t.
    const std::uint64_t a = negative ? 0 - std::uint64_t(v) : std::uint64_t(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                  static_cast<unsigned long long>(a / 10000),
                  static_cast<unsigned long long>(a % 10000));
    return buf;
}

// The whole part counts days from 1899-12-30 (negative before it); the
// fraction is the time of that day, the same for negative values.
std::string dateTimeText(double days) {
    if (!std::isfinite(days) || days < -657434.0 || days >= 2958466.0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "(date out of range: %.17g)", days);
        return buf;
    }
    double whole = std::trunc(days);
    // Rounded to milliseconds, as a day fraction is seldom an exact time in binary. Rounding can
    // reach a full day, which must carry: 2.999999999999 shows as midnight of day 3, not as hour
    // 24 of day 2.
    std::int64_t ms = std::llround(std::fabs(days - whole) * 86400000.0);
    std::int64_t day = std::int64_t(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        day += 1;
    }
    std::int64_t y;
    unsigned m, d;
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, where civilFromDays counts from.
    civilFromDays(day - 25569, y, m, d);
    const int h = int(ms / 3600000), mi = int(ms / 60000 % 60), s = int(ms / 1000 % 60);
    char buf[48];
    if (ms % 1000)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d.%03d",
                      static_cast<long long>(y), m, d, h, mi, s, int(ms % 1000));
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y),
                      m, d, h, mi, s);
    return buf;
}

std::optional<double> daysFromText(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    // The count from %n must be 10, which demands the padded form; sscanf alone would also take
    // 2024-1-5.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10)
        return std::nullopt;
    std::size_t at = 10;
    int ms = 0;
    if (at < text.size()) {
        if (text[at] != ' ' && text[at] != 'T')
            return std::nullopt;
        int n = 0;
        if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5)
            return std::nullopt;
        at += 6;
        if (at < text.size()) {
            if (std::sscanf(text.c_str() + at, ":%2d%n", &s, &n) != 1 || n != 3)
                return std::nullopt;
            at += 3;
        }
        if (at < text.size()) {
            if (text[at] != '.' || at + 1 >= text.size())
                return std::nullopt;
            // The weight of the next digit: 100, 10, 1 and then 0, at which a fourth digit is
            // refused. ".5" is 500 ms and ".05" is 50.
            int scale = 100;
            for (++at; at < text.size(); ++at, scale /= 10) {
                if (text[at] < '0' || text[at] > '9' || scale == 0)
                    return std::nullopt;
                ms += (text[at] - '0') * scale;
            }
        }
    }
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month's range is tested before it indexes monthDays. February counts 29 days there, so
    // the 29th needs the leap-year test besides.
    if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] ||
        (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const std::int64_t day = daysFromCivil(y, unsigned(mo), unsigned(d)) + 25569;
    // 18:00 is 64800000 / 86400000 = 0.75. On 1899-12-29, day -1, the result is -1.75, which
    // dateTimeText splits into the same day and time.
    const double time = double(((h * 60 + mi) * 60 + s) * 1000 + ms) / 86400000.0;
    // Before 1899-12-30 the time still counts away from zero (see dateTimeText).
    return day >= 0 ? double(day) + time : double(day) - time;
}

// Callers also use 0 as the test for a type without fixed bytes: decodeFixed refuses it, and
// MdbWriter::update picks its branch by it.
int fixedSize(ColumnType type) {
    switch (type) {
    case ColumnType::Byte:
        return 1;
    case ColumnType::Integer:
        return 2;
    case ColumnType::LongInteger:
    case ColumnType::Single:
        return 4;
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::LargeNumber:
        return 8;
    case ColumnType::ReplicationId:
        return 16;
    case ColumnType::Decimal:
        return 17;
    default:
        return 0;
    }
}

std::optional<Value> decodeFixed(ColumnType type, const unsigned char* p, int siz, int scale) {
    const int need = fixedSize(type);
    if (need == 0 || siz < need)
        return std::nullopt;
    Value v;
    switch (type) {
    case ColumnType::Byte:
        v.kind = Value::Kind::Integer;
        v.integer = p[0];
        break;
    case ColumnType::Integer:
        v.kind = Value::Kind::Integer;
        // The cast through the signed type of the stored width extends the sign, so FF FF reads as
        // -1 and not 65535.
        v.integer = std::int16_t(get16(p));
        break;
    case ColumnType::LongInteger:
        v.kind = Value::Kind::Integer;
        v.integer = std::int32_t(get32(p));
        break;
    case ColumnType::LargeNumber:
        v.kind = Value::Kind::Integer;
        v.integer = le64(p);
        break;
    case ColumnType::Currency:
        v.kind = Value::Kind::Currency;
        v.integer = le64(p);
        v.text = currencyText(v.integer);
        break;
    case ColumnType::Single: {
        float fl;
        std::memcpy(&fl, p, 4);
        v.kind = Value::Kind::Real;
        v.real = fl;
        break;
    }
    case ColumnType::Double:
        v.kind = Value::Kind::Real;
        std::memcpy(&v.real, p, 8);
        break;
    case ColumnType::DateTime:
        v.kind = Value::Kind::DateTime;
        std::memcpy(&v.real, p, 8);
        v.text = dateTimeText(v.real);
        break;
    case ColumnType::ReplicationId:
        v.kind = Value::Kind::Text;
        v.text = guidText(p);
        break;
    case ColumnType::Decimal:
        v.kind = Value::Kind::Text;
        v.text = decimalText(p, scale);
        break;
    default:
        return std::nullopt;
    }
    return v;
}

std::string decodeUnicodeText(const unsigned char* p, int n) {
    std::vector<char16_t> units;
    if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
        bool compressed = true;
        for (int i = 2; i < n;) {
            // A 00 switches the mode and stands for no character; it is tested first in both
            // modes. FF FE 41 00 42 04 gives U+0041 and then U+0442.
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(p[i++]);
            } else if (i + 1 < n) {
                units.push_back(char16_t(p[i] | (p[i + 1] << 8)));
                i += 2;
            } else {
                // A single byte left over in a two-byte run is dropped.
                break;
            }
        }
    } else {
        units.reserve(std::size_t(n) / 2);
        for (int i = 0; i + 1 < n; i += 2)
            units.push_back(char16_t(p[i] | (p[i + 1] << 8)));
    }
    return utf16ToUtf8(units);
}

std::size_t utf16Length(const std::string& utf8) {
    return utf8ToUtf16(utf8).size();
}

std::vector<unsigned char> encodeUnicodeText(const std::string& utf8, bool compress) {
    const std::vector<char16_t> units = utf8ToUtf16(utf8);
    // The mark costs two bytes, so the short form pays only from three units on: 5 bytes against
    // 6. A zero unit rules it out, since decodeUnicodeText would take it for a switch.
    bool oneByte = compress && units.size() > 2;
    for (std::size_t i = 0; oneByte && i < units.size(); ++i)
        oneByte = units[i] != 0 && units[i] < 0x100;
    std::vector<unsigned char> out;
    if (oneByte) {
        out.reserve(units.size() + 2);
        out.push_back(0xff);
        out.push_back(0xfe);
        for (char16_t u : units)
            out.push_back(std::uint8_t(u));
        return out;
    }
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(std::uint8_t(u));
        out.push_back(std::uint8_t(u >> 8));
    }
    return out;
}

Encoded encodeFixed(ColumnType type, const Value& v, int precision, int scale) {
    // Shared by the whole-number types. Values outside lo to hi are refused here, so le() cuts off
    // nothing but repeated sign or zero bytes.
    auto integer = [&](std::int64_t lo, std::int64_t hi, int n, const char* name) {
        if (v.kind != Value::Kind::Integer)
            return refused(std::string("is no whole number, as a ") + name + " must be");
        if (v.integer < lo || v.integer > hi)
            return refused(std::string("is out of range for a ") + name + " (" +
                           std::to_string(lo) + " to " + std::to_string(hi) + ")");
        return Encoded{le(std::uint64_t(v.integer), n), {}};
    };
    switch (type) {
    case ColumnType::Byte:
        return integer(0, 255, 1, "Byte");
    case ColumnType::Integer:
        return integer(INT16_MIN, INT16_MAX, 2, "Integer");
    case ColumnType::LongInteger:
        return integer(INT32_MIN, INT32_MAX, 4, "Long Integer");
    case ColumnType::LargeNumber:
        return integer(INT64_MIN, INT64_MAX, 8, "Large Number");
    case ColumnType::Single: {
        if (v.kind != Value::Kind::Real && v.kind != Value::Kind::Integer)
            return refused("is no number");
        const double d = v.kind == Value::Kind::Real ? v.real : double(v.integer);
        // Tested while still a double, because C++ leaves the cast to float undefined for a finite
        // value out of its range.
        if (!std::isfinite(d) || std::fabs(d) > double(FLT_MAX))
            return refused("is out of range for a Single");
        const float f = float(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return {le(bits, 4), {}};
    }
    case ColumnType::Double: {
        if (v.kind != Value::Kind::Real && v.kind != Value::Kind::Integer)
            return refused("is no number");
        const double d = v.kind == Value::Kind::Real ? v.real : double(v.integer);
        if (!std::isfinite(d))
            return refused("is no finite number");
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return {le(bits, 8), {}};
    }
    case ColumnType::Currency: {
        bool negative;
        std::string digits;
        int fraction;
        unsigned __int128 units;
        if (!splitDecimal(v.text, negative, digits, fraction))
            return refused("is no number");
        // The limit is exclusive, and one higher for negatives, since int64_t goes down to -2^63
        // but up to 2^63 - 1. So -922337203685477.5808 is accepted and the same number without the
        // sign is refused.
        const unsigned __int128 limit = (unsigned __int128)(INT64_MAX) + (negative ? 2 : 1);
        if (!scaled(digits, fraction, 4, limit, units))
            return refused(fraction > 4 ? "has more than the four decimals a Currency keeps"
                                        : "is out of range for a Currency");
        const std::int64_t n =
            negative ? std::int64_t(0 - std::uint64_t(units)) : std::int64_t(std::uint64_t(units));
        return {le(std::uint64_t(n), 8), {}};
    }
    case ColumnType::DateTime: {
        std::optional<double> days;
        // A Real or DateTime value is taken from its day count in `real`, and its text is not
        // looked at; other kinds are parsed from `text`.
        if (v.kind == Value::Kind::Real || v.kind == Value::Kind::DateTime)
            days = v.real;
        else
            days = daysFromText(v.text);
        if (!days || !std::isfinite(*days) || *days < -657434.0 || *days >= 2958466.0)
            return refused("is no date and time from the year 100 to 9999");
        std::uint64_t bits;
        std::memcpy(&bits, &*days, 8);
        return {le(bits, 8), {}};
    }
    case ColumnType::ReplicationId: {
        static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        std::string hex;
        for (char c : v.text)
            if (c != '{' && c != '}' && c != '-')
                hex += c;
        // The length is tested first, so that the positions after it exist. Two braces, four
        // dashes and 32 hex digits make up the 38 characters, so a further dash inside a group
        // leaves too few digits.
        const bool shaped = v.text.size() == 38 && v.text.front() == '{' && v.text.back() == '}' &&
                            v.text[9] == '-' && v.text[14] == '-' && v.text[19] == '-' &&
                            v.text[24] == '-';
        if (!shaped || hex.size() != 32 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return refused("is no replication ID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})");
        std::vector<unsigned char> b(16);
        // Runs guidText's table the other way: printed pair i goes to byte order[i], so the first
        // pair lands in byte 3. The pairs were tested as hex above, so stoi finds a number in
        // each.
        for (int i = 0; i < 16; ++i)
            b[std::size_t(order[i])] =
                std::uint8_t(std::stoi(hex.substr(std::size_t(2 * i), 2), nullptr, 16));
        return {b, {}};
    }
    case ColumnType::Decimal: {
        bool negative;
        std::string digits;
        int fraction;
        unsigned __int128 units;
        if (!splitDecimal(v.text, negative, digits, fraction))
            return refused("is no number");
        // 10^precision is the first count with too many digits. At precision 5 and scale 2, 999.99
        // is 99999 units and passes; 1000 is 100000 and is refused.
        unsigned __int128 limit = 1;
        for (int i = 0; i < precision; ++i)
            limit *= 10;
        if (!scaled(digits, fraction, scale, limit, units))
            return refused(fraction > scale
                               ? "has more decimals than the column's " + std::to_string(scale)
                               : "has more digits than the column's " + std::to_string(precision));
        std::vector<unsigned char> b(17);
        // Zero is written without a sign, so "-0.00" and "0.00" store the same bytes.
        b[0] = negative && units != 0 ? 0x80 : 0x00;
        for (int w = 0; w < 4; ++w)
            put32(b.data() + 1 + 4 * w, std::uint32_t(units >> (32 * (3 - w))));
        return {b, {}};
    }
    default:
        return refused("is of a type stored at a length of its own");
    }
}

} // namespace jet
