// The keyboard, as the BIOS delivers it: one 16-bit code per key, scan code
// times 256 plus character code, and the shift-state byte whose bit 7 is the
// insert toggle.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

using KeyCode = std::uint16_t;

constexpr KeyCode KeyEsc = 0x011B;
constexpr KeyCode KeyEnter = 0x1C0D;
constexpr KeyCode KeyBackspace = 0x0E08;
constexpr KeyCode KeyTab = 0x0F09;
constexpr KeyCode KeyShiftTab = 0x0F00;
constexpr KeyCode KeySpace = 0x3920;
constexpr KeyCode KeyF1 = 0x3B00;
constexpr KeyCode KeyF2 = 0x3C00;
constexpr KeyCode KeyF3 = 0x3D00;
constexpr KeyCode KeyF4 = 0x3E00;
constexpr KeyCode KeyF5 = 0x3F00;
constexpr KeyCode KeyF6 = 0x4000;
constexpr KeyCode KeyF7 = 0x4100;
constexpr KeyCode KeyF8 = 0x4200;
constexpr KeyCode KeyF9 = 0x4300;
constexpr KeyCode KeyF10 = 0x4400;
constexpr KeyCode KeyHome = 0x4700;
constexpr KeyCode KeyUp = 0x4800;
constexpr KeyCode KeyPgUp = 0x4900;
constexpr KeyCode KeyLeft = 0x4B00;
constexpr KeyCode KeyRight = 0x4D00;
constexpr KeyCode KeyEnd = 0x4F00;
constexpr KeyCode KeyDown = 0x5000;
constexpr KeyCode KeyPgDn = 0x5100;
constexpr KeyCode KeyIns = 0x5200;
constexpr KeyCode KeyDel = 0x5300;
constexpr KeyCode KeyCtrlPgDn = 0x7600;
constexpr KeyCode KeyCtrlPgUp = 0x8400;
constexpr KeyCode KeyAltS = 0x1F00;
// The letters the screens answer to: a letter has a code for its small and
// one for its capital form, and a screen takes both.
constexpr KeyCode KeySmallA = 0x1E61;
constexpr KeyCode KeyCapitalA = 0x1E41;
constexpr KeyCode KeySmallC = 0x2E63;
constexpr KeyCode KeyCapitalC = 0x2E43;
constexpr KeyCode KeySmallD = 0x2064;
constexpr KeyCode KeyCapitalD = 0x2044;
constexpr KeyCode KeySmallN = 0x316E;
constexpr KeyCode KeyCapitalN = 0x314E;
constexpr KeyCode KeySmallY = 0x1579;
constexpr KeyCode KeyCapitalY = 0x1559;
// The digits, "+" and "-" of the main keyboard; the numeric pad's digits have
// codes of their own, and so have its "+" and "-".
constexpr KeyCode KeyDigit0 = 0x0B30;
constexpr KeyCode KeyDigit1 = 0x0231;
constexpr KeyCode KeyDigit2 = 0x0332;
constexpr KeyCode KeyDigit3 = 0x0433;
constexpr KeyCode KeyDigit4 = 0x0534;
constexpr KeyCode KeyDigit5 = 0x0635;
constexpr KeyCode KeyDigit6 = 0x0736;
constexpr KeyCode KeyDigit7 = 0x0837;
constexpr KeyCode KeyDigit8 = 0x0938;
constexpr KeyCode KeyDigit9 = 0x0A39;
constexpr KeyCode KeyPlus = 0x0D2B;
constexpr KeyCode KeyMinus = 0x0C2D;
constexpr KeyCode KeyPadPlus = 0x4E2B;
constexpr KeyCode KeyPadMinus = 0x4A2D;

constexpr std::uint8_t ShiftInsert = 0x80;

// True when a key is waiting; never blocks.
bool keyWaiting();
// Waits for a key and takes it. When the keyboard input has ended (stdin not
// a terminal and at its end), the program ends with ExitInputEnded.
KeyCode readKey();
// Waits for a key as readKey does, for a screen laid out when
// screenHeightChanges() was laidOutAt: when the screen's height changes
// meanwhile (the terminal was resized), it returns no key, before the screen
// is shown at its new height, so that the caller lays itself out anew and
// waits again.
std::optional<KeyCode> readKeyUnlessResized(std::uint64_t laidOutAt);
std::uint8_t shiftState();
// Puts a key behind those already waiting, as if it had been typed: a break
// handler that makes Ctrl-C a key of the screen it stands in.
void pushKey(KeyCode key);

// The code of a printable ASCII character as a US keyboard sends it
// ('a' gives 0x1E61, '+' 0x0D2B, '1' 0x0231).
KeyCode asciiKeyCode(char ch);

// Test support: keys given here are read before any other input, and when
// they are used up the input counts as ended. ScriptedBreak in a script is
// Ctrl-C pressed at that point: the break is handled before the keys after it
// are read.
constexpr KeyCode ScriptedBreak = 0xFFFF;
// The terminal resized to this many rows (1 to 255) at that point of a
// script: the screen takes the height a terminal of that size gives it.
constexpr KeyCode ScriptedResize = 0xFE00;
constexpr KeyCode scriptedResize(int terminalRows) {
    return static_cast<KeyCode>(ScriptedResize | (terminalRows & 0xFF));
}
void scriptKeys(const std::vector<KeyCode>& keys);
void scriptKeyText(std::string_view text); // each character as asciiKeyCode
std::size_t scriptedKeysLeft();
