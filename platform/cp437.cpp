/*
 * Converts between CP437 byte codes and Unicode text in both directions. A single glyph table is
 * the source for both: at compile time it is encoded into a table of UTF-8 bytes and lengths, from
 * which the output functions copy. Input goes the other way by searching the glyph table itself,
 * with a few extra look-alikes tried last. Nothing here changes at run time, so the functions
 * share no mutable state and need no order of calls.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Unicode look-alike of every CP437 code as the PC's character generator draws
// it. Code 0 is drawn blank, 255 as a no-break space.
// clang-format off
constexpr std::array<char32_t, 256> Cp437Glyphs = {
    // 0x00
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    // 0x10
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20 - 0x7E: ASCII, 0x7F the house
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 0xB0: shades and box drawing
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0: Greek and mathematics
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};
// clang-format on

constexpr std::size_t utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Both arrays are indexed by the CP437 code. The bytes carry no terminator, so an entry is only
// meaningful together with its length.
struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<std::uint8_t, 256> lengths{};
};

// Encodes each glyph by its length: the lead byte takes the top bits, each following byte six
// more. Code 0xDB, U+2588, needs three bytes: 0xE2, 0x96, 0x88.
constexpr Utf8Table makeUtf8Table() {
    Utf8Table t{};
    for (std::size_t i = 0; i < 256; ++i) {
        char32_t cp = Cp437Glyphs[i];
        std::size_t n = utf8Length(cp);
        t.lengths[i] = static_cast<std::uint8_t>(n);
        if (n == 1) {
            t.bytes[i][0] = static_cast<char>(cp);
        } else if (n == 2) {
            t.bytes[i][0] = static_cast<char>(0xC0 | (cp >> 6));
            t.bytes[i][1] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (n == 3) {
            t.bytes[i][0] = static_cast<char>(0xE0 | (cp >> 12));
            t.bytes[i][1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            t.bytes[i][2] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            t.bytes[i][0] = static_cast<char>(0xF0 | (cp >> 18));
            t.bytes[i][1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            t.bytes[i][2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            t.bytes[i][3] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return t;
}

constexpr Utf8Table Utf8Glyphs = makeUtf8Table();

// Code points other than the glyph table's that a terminal user may type for a
// CP437 character.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 3> ExtraInputs = {{
    {U'β', 0xE1},
    {U'Ø', 0xED},
    {U'∈', 0xEE},
}};

} // namespace

// The view points into the static table, so it stays valid for the whole run. Control codes come
// out as pictures: 0x0A gives the three bytes of U+25D9, not a line feed, and 0 gives a space.
std::string_view cp437ToUtf8(std::uint8_t ch) {
    return {Utf8Glyphs.bytes[ch].data(), Utf8Glyphs.lengths[ch]};
}

void appendCp437AsUtf8(std::string& out, std::uint8_t ch) {
    out.append(Utf8Glyphs.bytes[ch].data(), Utf8Glyphs.lengths[ch]);
}

// Gives no value for a code point without a CP437 counterpart, which includes control characters
// such as U+000A.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) {
    if (codePoint >= 0x20 && codePoint <= 0x7E) {
        return static_cast<std::uint8_t>(codePoint);
    }
    for (std::size_t i = 0x80; i < 256; ++i) {
        if (Cp437Glyphs[i] == codePoint) {
            return static_cast<std::uint8_t>(i);
        }
    }
    // Starts at 1 because code 0 shares its blank with the space, which has already been answered
    // as 0x20.
    for (std::size_t i = 1; i < 0x20; ++i) {
        if (Cp437Glyphs[i] == codePoint) {
            return static_cast<std::uint8_t>(i);
        }
    }
    if (codePoint == U'⌂') {
        return 0x7F;
    }
    // These do not survive a round trip: U+03B2 becomes 0xE1, which is written back as U+00DF.
    for (auto [cp, ch] : ExtraInputs) {
        if (cp == codePoint) {
            return ch;
        }
    }
    return std::nullopt;
}
