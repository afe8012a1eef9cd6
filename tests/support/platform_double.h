// Test doubles of the platform: a headless screen, a speaker that records its
// tones, a virtual clock that waits cost no real time, and fresh run state.
#pragma once

#include <cstdint>
#include <vector>

struct Tone {
    int hertz;         // 0 for silence
    std::int64_t atMs; // virtual time when it started
};

struct PlatformDouble {
    std::vector<Tone> tones;
    std::int64_t nowMs = 0;
    int bells = 0;
};

extern PlatformDouble platformDouble;

// Starts a blank 80-column screen of the given rows, installs the recording
// speaker and the virtual clock, clears scripted keys and resets the run-wide
// flags. Call it at the start of every in-process test.
void resetPlatformDouble(int rows = 25);
// Sounded tones only (silences left out).
std::vector<int> soundedTones();
