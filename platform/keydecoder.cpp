#include "platform/keydecoder.h"

#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace {

constexpr char Esc = 0x1B;

// One row of keys of a US keyboard: its characters unshifted and shifted,
// and the scan code of its first key; the scan codes of a row run on.
struct KeyboardRow {
    std::string_view plain;
    std::string_view shifted;
    std::uint8_t firstScan;
};

constexpr std::array<KeyboardRow, 6> UsKeyboardRows = {{
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\", "|", 0x2B},
    {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},
    {" ", " ", 0x39},
}};

constexpr std::array<std::uint8_t, 128> makeScanCodes() {
    std::array<std::uint8_t, 128> scan{};
    for (const KeyboardRow& row : UsKeyboardRows) {
        for (std::size_t i = 0; i < row.plain.size(); ++i) {
            auto code = static_cast<std::uint8_t>(row.firstScan + i);
            scan[static_cast<std::uint8_t>(row.plain[i])] = code;
            scan[static_cast<std::uint8_t>(row.shifted[i])] = code;
        }
    }
    return scan;
}

// The scan code of the key that types each printable ASCII character.
constexpr std::array<std::uint8_t, 128> ScanCodes = makeScanCodes();

// The BIOS code of every ASCII byte as a terminal in raw mode sends it: the
// printable characters with their keys' scan codes, Ctrl+letter as the
// letter's scan code with the control character, and the few control bytes
// that are keys of their own.
constexpr std::array<KeyCode, 128> makeAsciiCodes() {
    std::array<KeyCode, 128> codes{};
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        codes[ch] = static_cast<KeyCode>(ScanCodes[ch] << 8 | ch);
    }
    for (int ch = 0x01; ch <= 0x1A; ++ch) {
        codes[ch] = static_cast<KeyCode>(ScanCodes['a' + ch - 1] << 8 | ch);
    }
    codes[0x00] = 0x0300; // Ctrl-@ (Ctrl-2)
    codes[0x1C] = 0x2B1C; // Ctrl-Backslash
    codes[0x1D] = 0x1B1D; // Ctrl-]
    codes[0x1E] = 0x071E; // Ctrl-^ (Ctrl-6)
    codes[0x1F] = 0x0C1F; // Ctrl-_ (Ctrl-minus)
    codes[0x08] = KeyBackspace;
    codes[0x7F] = KeyBackspace; // what most terminals send for Backspace
    codes[0x09] = KeyTab;
    codes[0x0D] = KeyEnter;
    codes[0x1B] = KeyEsc;
    return codes;
}

constexpr std::array<KeyCode, 128> AsciiCodes = makeAsciiCodes();

// Alt+key as the BIOS reports it: the key's scan code and character code 0;
// the digit row has scan codes of its own under Alt (Alt-1 0x7800 to Alt-=
// 0x8300), and Alt-Space stays a space.
KeyCode altKeyCode(std::uint8_t ch) {
    std::uint8_t scan = ScanCodes[ch];
    if (ch == ' ') {
        return KeySpace;
    }
    if (scan >= 0x02 && scan <= 0x0D) {
        return static_cast<KeyCode>((scan + 0x76) << 8);
    }
    return static_cast<KeyCode>(scan << 8);
}

// A key that a terminal reports with modifiers, and its code with each:
// none, Shift, Ctrl and Alt.
using ModifiedKey = std::array<KeyCode, 4>;

constexpr ModifiedKey ModHome = {0x4700, 0x4700, 0x7700, 0x9700};
constexpr ModifiedKey ModUp = {0x4800, 0x4800, 0x8D00, 0x9800};
constexpr ModifiedKey ModPgUp = {0x4900, 0x4900, 0x8400, 0x9900};
constexpr ModifiedKey ModLeft = {0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr ModifiedKey ModRight = {0x4D00, 0x4D00, 0x7400, 0x9D00};
constexpr ModifiedKey ModEnd = {0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr ModifiedKey ModDown = {0x5000, 0x5000, 0x9100, 0xA000};
constexpr ModifiedKey ModPgDn = {0x5100, 0x5100, 0x7600, 0xA100};
constexpr ModifiedKey ModIns = {0x5200, 0x5200, 0x9200, 0xA200};
constexpr ModifiedKey ModDel = {0x5300, 0x5300, 0x9300, 0xA300};

constexpr ModifiedKey functionKey(int n) {
    if (n == 11) {
        return {0x8500, 0x8700, 0x8900, 0x8B00};
    }
    if (n == 12) {
        return {0x8600, 0x8800, 0x8A00, 0x8C00};
    }
    auto i = static_cast<KeyCode>((n - 1) << 8);
    return {static_cast<KeyCode>(0x3B00 + i), static_cast<KeyCode>(0x5400 + i),
            static_cast<KeyCode>(0x5E00 + i), static_cast<KeyCode>(0x6800 + i)};
}

enum ModifierColumn { ModNone = 0, ModShift = 1, ModCtrl = 2, ModAlt = 3 };

// The xterm modifier parameter is 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8. The
// BIOS knows one modifier per key: Alt wins over Ctrl over Shift.
int modifierColumn(int parameter) {
    int bits = parameter - 1;
    if (bits <= 0) {
        return ModNone;
    }
    if (bits & (2 | 8)) {
        return ModAlt;
    }
    if (bits & 4) {
        return ModCtrl;
    }
    return (bits & 1) ? ModShift : ModNone;
}

// "CSI n ~" keys (VT220, xterm, tmux, rxvt, Linux console): n and the key.
struct TildeKey {
    int number;
    ModifiedKey key;
};

constexpr std::array<TildeKey, 20> TildeKeys = {{
    {1, ModHome},                                              // tmux, screen, Linux console
    {2, ModIns},          {3, ModDel},           {4, ModEnd},  // tmux, screen, Linux console
    {5, ModPgUp},         {6, ModPgDn},          {7, ModHome}, // rxvt
    {8, ModEnd},                                               // rxvt
    {11, functionKey(1)}, {12, functionKey(2)},  {13, functionKey(3)},  {14, functionKey(4)},
    {15, functionKey(5)}, {17, functionKey(6)},  {18, functionKey(7)},  {19, functionKey(8)},
    {20, functionKey(9)}, {21, functionKey(10)}, {23, functionKey(11)}, {24, functionKey(12)},
}};

// Keys named by the final byte of "CSI 1 ; m X" or "SS3 X".
struct FinalKey {
    char final;
    ModifiedKey key;
};

constexpr std::array<FinalKey, 10> FinalKeys = {{
    {'A', ModUp},
    {'B', ModDown},
    {'C', ModRight},
    {'D', ModLeft},
    {'H', ModHome},
    {'F', ModEnd},
    {'P', functionKey(1)},
    {'Q', functionKey(2)},
    {'R', functionKey(3)},
    {'S', functionKey(4)},
}};

// The numeric pad in application mode (SS3 final) as the BIOS reports the
// pad's keys with Num Lock on.
struct PadKey {
    char final;
    KeyCode code;
};

constexpr std::array<PadKey, 16> PadKeys = {{
    {'M', 0x1C0D}, // Enter
    {'j', 0x372A}, // *
    {'k', 0x4E2B}, // +
    {'m', 0x4A2D}, // -
    {'n', 0x532E}, // .
    {'o', 0x352F}, // /
    {'p', 0x5230},
    {'q', 0x4F31},
    {'r', 0x5032},
    {'s', 0x5133},
    {'t', 0x4B34},
    {'u', 0x4C35},
    {'v', 0x4D36},
    {'w', 0x4737},
    {'x', 0x4838},
    {'y', 0x4939},
}};

// The numbers of a sequence's parameter string ("1;5" gives 1 and 5); an
// empty or missing number is 0. Empty when the string holds anything else
// (private markers, as in mouse reports and terminal replies).
std::optional<std::array<int, 2>> sequenceNumbers(std::string_view params) {
    std::array<int, 2> numbers{0, 0};
    std::size_t index = 0;
    for (char ch : params) {
        if (ch == ';') {
            ++index;
        } else if (ch >= '0' && ch <= '9') {
            if (index < numbers.size() && numbers[index] < 10000) {
                numbers[index] = numbers[index] * 10 + (ch - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

void emit(std::vector<KeyCode>& keys, KeyCode code) {
    keys.push_back(code);
}

std::optional<ModifiedKey> tildeKey(int number) {
    for (const TildeKey& k : TildeKeys) {
        if (k.number == number) {
            return k.key;
        }
    }
    return std::nullopt;
}

std::optional<ModifiedKey> finalKey(char final) {
    for (const FinalKey& k : FinalKeys) {
        if (k.final == final) {
            return k.key;
        }
    }
    return std::nullopt;
}

// A complete CSI sequence: "ESC [", params, final byte.
void decodeCsi(KeyDecoder& d, std::string_view params, char final, std::vector<KeyCode>& keys) {
    auto numbers = sequenceNumbers(params);
    if (!numbers) {
        return;
    }
    auto [first, second] = *numbers;
    switch (final) {
    case '~':
    case '$': // rxvt: Shift
    case '^': // rxvt: Ctrl
    case '@': // rxvt: Ctrl and Shift
    {
        if (first == 200) {
            d.pasting = true;
            return;
        }
        auto key = tildeKey(first);
        if (!key) {
            return;
        }
        int column = final == '~' ? modifierColumn(second) : final == '$' ? ModShift : ModCtrl;
        emit(keys, (*key)[column]);
        return;
    }
    case 'Z':
        emit(keys, KeyShiftTab);
        return;
    case 'a': // rxvt: Shift and an arrow
        emit(keys, KeyUp);
        return;
    case 'b':
        emit(keys, KeyDown);
        return;
    case 'c':
        emit(keys, KeyRight);
        return;
    case 'd':
        emit(keys, KeyLeft);
        return;
    default:
        if (auto key = finalKey(final)) {
            emit(keys, (*key)[modifierColumn(second)]);
        }
        return;
    }
}

// A complete SS3 sequence: "ESC O", params, final byte.
void decodeSs3(std::string_view params, char final, std::vector<KeyCode>& keys) {
    auto numbers = sequenceNumbers(params);
    if (!numbers) {
        return;
    }
    // Old xterms put the modifier alone before the final ("ESC O 5 P").
    int modifier = (*numbers)[1] != 0 ? (*numbers)[1] : (*numbers)[0];
    if (auto key = finalKey(final)) {
        emit(keys, (*key)[modifierColumn(modifier)]);
        return;
    }
    // rxvt: Ctrl and an arrow.
    constexpr std::array<std::pair<char, KeyCode>, 4> CtrlArrows = {
        {{'a', 0x8D00}, {'b', 0x9100}, {'c', 0x7400}, {'d', 0x7300}}};
    for (auto [f, code] : CtrlArrows) {
        if (f == final) {
            emit(keys, code);
            return;
        }
    }
    for (const PadKey& k : PadKeys) {
        if (k.final == final) {
            emit(keys, k.code);
            return;
        }
    }
}

// The length of the UTF-8 character that begins with this byte; 0 when the
// byte cannot begin one.
std::size_t utf8Length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// A complete UTF-8 character: its CP437 byte with scan code 0, as the BIOS
// delivers a character typed on the numeric pad with Alt held. Characters
// CP437 lacks, overlong forms and surrogates give no key.
void decodeUtf8(std::string_view bytes, std::vector<KeyCode>& keys) {
    auto lead = static_cast<std::uint8_t>(bytes[0]);
    char32_t cp = lead & (bytes.size() == 2 ? 0x1F : bytes.size() == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        cp = (cp << 6) | (static_cast<std::uint8_t>(bytes[i]) & 0x3F);
    }
    constexpr std::array<char32_t, 5> Smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Smallest[bytes.size()] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return;
    }
    if (auto ch = unicodeToCp437(cp)) {
        emit(keys, *ch);
    }
}

void processByte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys);

// A pasted byte outside any sequence. Pasted characters arrive with scan code
// 0, like characters typed with Alt on the numeric pad: line editors store
// them, and no screen takes them for a command ("y" in a prompt, "+" in the
// settings). Tabs become spaces; line breaks and other controls are dropped.
void pasteByte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    if (b == Esc) {
        d.pending.assign(1, Esc);
    } else if (b >= 0x80) {
        if (utf8Length(b) != 0) {
            d.pending.assign(1, static_cast<char>(b));
        }
    } else if (b == '\t') {
        emit(keys, ' ');
    } else if (b >= 0x20 && b < 0x7F) {
        emit(keys, b);
    }
}

// A byte outside any sequence, typed at the keyboard or read from a pipe.
void plainByte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    bool afterCr = d.afterCarriageReturn;
    d.afterCarriageReturn = b == '\r';
    if (b == Esc) {
        d.pending.assign(1, Esc);
    } else if (b >= 0x80) {
        if (utf8Length(b) != 0) {
            d.pending.assign(1, static_cast<char>(b));
        }
    } else if (b == '\n' && d.fromPipe) {
        if (!afterCr) {
            emit(keys, KeyEnter);
        }
    } else if (b == '\n') {
        emit(keys, 0x240A); // Ctrl-J
    } else {
        emit(keys, AsciiCodes[b]);
    }
}

// The byte after a lone ESC.
void afterEsc(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    if (b == '[' || b == 'O') {
        d.pending.push_back(static_cast<char>(b));
        return;
    }
    d.pending.clear();
    bool printable = b >= 0x20 && b < 0x7F;
    if (printable && !d.fromPipe) {
        emit(keys, altKeyCode(b));
        return;
    }
    if (!d.fromPipe) {
        if (b == '\r') {
            emit(keys, 0x1C00); // Alt-Enter
            return;
        }
        if (b == 0x7F || b == 0x08) {
            emit(keys, 0x0E00); // Alt-Backspace
            return;
        }
        if (b == '\t') {
            // The Linux console's Shift-Tab (its keymap since 2007); an
            // Alt-Tab never reaches a program under a window manager.
            emit(keys, KeyShiftTab);
            return;
        }
    }
    // ESC ESC, or ESC before anything no Alt combination sends: the ESC key,
    // then the byte on its own.
    emit(keys, KeyEsc);
    processByte(d, b, keys);
}

// A byte inside an escape sequence (pending begins with ESC and one of
// "[" or "O").
void sequenceByte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    if (b < 0x20 || b >= 0x7F) {
        // A control byte, another ESC or UTF-8 cuts the sequence short: the
        // unfinished sequence is dropped and the byte stands on its own.
        d.pending.clear();
        processByte(d, b, keys);
        return;
    }
    bool csi = d.pending[1] == '[';
    if (csi && d.pending.size() == 2 && b == '[') {
        d.pending.push_back('['); // Linux console function keys: ESC [ [ A to E
        return;
    }
    if (csi && d.pending.size() == 3 && d.pending[2] == '[') {
        d.pending.clear();
        if (b >= 'A' && b <= 'E') {
            emit(keys, functionKey(b - 'A' + 1)[ModNone]);
        }
        return;
    }
    // ECMA-48: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, final
    // 0x40-0x7E. rxvt ends its Shift sequences with "$", an intermediate.
    bool final = (b >= 0x40 && b <= 0x7E) || (csi && b == '$');
    if (!final) {
        if (d.pending.size() >= KeySequenceMax) {
            d.pending.clear();
            d.discarding = true;
        } else {
            d.pending.push_back(static_cast<char>(b));
        }
        return;
    }
    std::string params = d.pending.substr(2);
    d.pending.clear();
    if (csi) {
        decodeCsi(d, params, static_cast<char>(b), keys);
    } else {
        decodeSs3(params, static_cast<char>(b), keys);
    }
}

// The paste end marker, "ESC [ 201 ~".
constexpr std::string_view PasteEnd = "\x1b[201~";

void pasteSequenceByte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    d.pending.push_back(static_cast<char>(b));
    if (d.pending == PasteEnd) {
        d.pending.clear();
        d.pasting = false;
    } else if (!PasteEnd.starts_with(d.pending)) {
        // Some other sequence inside the paste: dropped, and the byte that
        // showed it stands on its own.
        d.pending.clear();
        processByte(d, b, keys);
    }
}

void utf8Byte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    if ((b & 0xC0) != 0x80) {
        d.pending.clear();
        processByte(d, b, keys);
        return;
    }
    d.pending.push_back(static_cast<char>(b));
    if (d.pending.size() == utf8Length(static_cast<std::uint8_t>(d.pending[0]))) {
        std::string bytes;
        bytes.swap(d.pending);
        decodeUtf8(bytes, keys);
    }
}

void processByte(KeyDecoder& d, std::uint8_t b, std::vector<KeyCode>& keys) {
    if (d.discarding) {
        // The rest of an over-long sequence, up to its final byte.
        if (b >= 0x40 && b <= 0x7E) {
            d.discarding = false;
            return;
        }
        if (b >= 0x20 && b < 0x40) {
            return;
        }
        d.discarding = false;
    }
    if (d.pending.empty()) {
        if (d.pasting) {
            pasteByte(d, b, keys);
        } else {
            plainByte(d, b, keys);
        }
    } else if (d.pending[0] != Esc) {
        utf8Byte(d, b, keys);
    } else if (d.pasting) {
        pasteSequenceByte(d, b, keys);
    } else if (d.pending.size() == 1) {
        afterEsc(d, b, keys);
    } else {
        sequenceByte(d, b, keys);
    }
}

void settle(KeyDecoder& d, std::vector<KeyCode>& keys) {
    if (d.pending.size() == 1 && d.pending[0] == Esc && !d.pasting) {
        emit(keys, KeyEsc);
    }
    d.pending.clear();
    d.discarding = false;
}

} // namespace

KeyCode asciiKeyCode(char ch) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b >= 0x80) {
        return b; // a CP437 byte, as typed with Alt on the numeric pad
    }
    if (b == '\n') {
        return KeyEnter; // a scripted line ends with Enter, as a piped one does
    }
    return AsciiCodes[b];
}

std::int64_t escTimeoutFromSetting(const char* escDelay) {
    if (escDelay == nullptr) {
        return KeyEscTimeoutMs;
    }
    const std::string_view text(escDelay);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return KeyEscTimeoutMs;
    }
    std::int64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error == std::errc::result_out_of_range) {
        return KeyEscTimeoutMaxMs; // digits beyond any wait
    }
    (void)end;
    return std::min(ms, KeyEscTimeoutMaxMs);
}

void feedKeyBytes(KeyDecoder& decoder, std::string_view bytes, std::int64_t nowMs,
                  std::vector<KeyCode>& keys) {
    if (bytes.empty()) {
        return;
    }
    expireKeyBytes(decoder, nowMs, keys);
    decoder.lastByteMs = nowMs;
    for (char ch : bytes) {
        processByte(decoder, static_cast<std::uint8_t>(ch), keys);
    }
}

void expireKeyBytes(KeyDecoder& decoder, std::int64_t nowMs, std::vector<KeyCode>& keys) {
    std::int64_t silence = nowMs - decoder.lastByteMs;
    if (decoder.pasting) {
        if (silence >= KeyPasteTimeoutMs) {
            decoder.pasting = false;
            settle(decoder, keys);
        }
        return;
    }
    if ((!decoder.pending.empty() || decoder.discarding) && silence >= decoder.escTimeoutMs) {
        settle(decoder, keys);
    }
}

void finishKeyBytes(KeyDecoder& decoder, std::vector<KeyCode>& keys) {
    decoder.pasting = false;
    settle(decoder, keys);
}

std::int64_t keyDecoderWaitMs(const KeyDecoder& decoder, std::int64_t nowMs) {
    std::int64_t limit;
    if (decoder.pasting) {
        limit = KeyPasteTimeoutMs;
    } else if (!decoder.pending.empty() || decoder.discarding) {
        limit = decoder.escTimeoutMs;
    } else {
        return -1;
    }
    std::int64_t left = decoder.lastByteMs + limit - nowMs;
    return left > 0 ? left : 0;
}
