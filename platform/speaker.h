// Tones and waits. On a Linux virtual console that allows it, tones sound on
// the PC speaker; elsewhere a tone series gives one terminal bell. Tests put
// in hooks that record the tones and advance a virtual clock.
#pragma once

struct SpeakerHooks {
    void (*sound)(int hertz) = nullptr;
    void (*silence)() = nullptr;
    void (*delay)(int milliseconds) = nullptr;
    void (*bell)() = nullptr;
};

void speakerSound(int hertz);
void speakerSilence();
// Waits the given time; pending Ctrl-Break handling and screen updates still
// happen during the wait.
void delayMs(int milliseconds);
// A console bell (the byte 0x07 written through the console).
void speakerBell();
// Replaces the real speaker and clock; a hook left null keeps the real one.
void setSpeakerHooks(const SpeakerHooks& hooks);
