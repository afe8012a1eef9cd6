// The keyboard, as the BIOS delivers it: one 16-bit code per key, scan code
// times 256 plus character code, and the shift-state byte whose bit 7 is the
// insert toggle.
#pragma once

#include <cstdint>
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

constexpr std::uint8_t ShiftInsert = 0x80;

// True when a key is waiting; never blocks.
bool keyWaiting();
// Waits for a key and takes it. When the keyboard input has ended (stdin not
// a terminal and at its end), the program ends with ExitInputEnded.
KeyCode readKey();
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
void scriptKeys(const std::vector<KeyCode>& keys);
void scriptKeyText(std::string_view text); // each character as asciiKeyCode
std::size_t scriptedKeysLeft();
