// Turning the bytes a terminal sends into BIOS key codes.
//
// The decoder is a pure function of the bytes and the times they arrived at:
// the keyboard reader (platform/keys) feeds it what it reads from the
// terminal or a pipe, and tests feed it strings. It knows the sequences that
// xterm, VTE terminals, rxvt, tmux/screen and the Linux console send for the
// keys the program's screens use (ECMA-48 CSI and SS3 sequences, the Linux
// console's "ESC [ [ A" function keys, rxvt's "$" and "^" modifier finals),
// Alt+key as an ESC prefix, UTF-8 characters that have a CP437 byte, and
// bracketed paste (xterm's mode 2004), whose text arrives as character keys
// only.
#pragma once

#include "platform/keys.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A lone ESC is told from the start of a sequence by a silence after it: this
// long unless ESCDELAY (milliseconds, as curses programs read it) says
// otherwise, and never longer than the longest wait below.
constexpr std::int64_t KeyEscTimeoutMs = 100;
constexpr std::int64_t KeyEscTimeoutMaxMs = 1000;
// A paste whose end marker never comes ends after this silence, so that a
// lost marker cannot leave every later key turned into text.
constexpr std::int64_t KeyPasteTimeoutMs = 1000;
// Longest escape sequence kept; a longer one is no key and is dropped.
constexpr std::size_t KeySequenceMax = 32;

struct KeyDecoder {
    // Input from a pipe rather than a terminal: a line feed is Enter (so that
    // `printf 'n\n' | veldran` answers a prompt), a carriage return directly
    // before it does not count twice, and ESC before a letter is ESC and
    // then the letter, since a pipe has no timing to tell Alt from ESC by.
    bool fromPipe = false;
    std::int64_t escTimeoutMs = KeyEscTimeoutMs; // the silence that makes ESC a key
    std::string pending;                         // an unfinished escape sequence or UTF-8 character
    std::int64_t lastByteMs = 0;                 // when the last byte arrived
    bool pasting = false;                        // inside a bracketed paste
    bool discarding = false;                     // skipping the rest of an over-long sequence
    bool afterCarriageReturn = false;
};

// The ESC wait an ESCDELAY value asks for: a number of milliseconds from 0
// on, at most KeyEscTimeoutMaxMs. No value, or one that is no such number
// (letters, a sign, blanks), gives KeyEscTimeoutMs.
std::int64_t escTimeoutFromSetting(const char* escDelay);

// Decodes bytes that arrived at nowMs, appending the keys they complete. A
// sequence left pending from an earlier call whose time is up is settled
// first, as if expireKeyBytes had been called.
void feedKeyBytes(KeyDecoder& decoder, std::string_view bytes, std::int64_t nowMs,
                  std::vector<KeyCode>& keys);
// Settles what is pending once its time is up: a lone ESC becomes the ESC
// key; an incomplete sequence or UTF-8 character is dropped.
void expireKeyBytes(KeyDecoder& decoder, std::int64_t nowMs, std::vector<KeyCode>& keys);
// The input has ended: whatever is pending is settled at once.
void finishKeyBytes(KeyDecoder& decoder, std::vector<KeyCode>& keys);
// Milliseconds until expireKeyBytes has something to settle; -1 when nothing
// is pending.
std::int64_t keyDecoderWaitMs(const KeyDecoder& decoder, std::int64_t nowMs);

// Between the keyboard reader and the terminal layer.
//
// The keyboard reader's start, called by terminalStart: keys come from fd 0
// from now on (a terminal in raw mode when fromTerminal, else a pipe or file),
// and any scripted keys are forgotten.
void startKeyboard(bool fromTerminal);
