// The key decoder on arbitrary terminal input arriving at arbitrary times.
//
// The input's first byte chooses a terminal (bit 0 clear) or a pipe (set).
// The rest is a list of chunks, each a time byte, a length byte and that many
// bytes of input. The time byte is the silence before the chunk in
// milliseconds (below 128), or 16 ms steps up to about two seconds (128 and
// above), so both the ESC timeout and the paste timeout are crossed.
//
// Invariants:
// - a chunk fed in one call gives the same keys as its bytes fed one by one
//   at the same moment (the decoder is a function of bytes and times only);
// - an unfinished sequence never holds more than KeySequenceMax bytes;
// - when keyDecoderWaitMs says the time is up, expireKeyBytes settles all;
// - after finishKeyBytes nothing is pending, no paste and no over-long
//   sequence is in progress, and nothing is waited for.
#include "fuzz/fuzzcheck.h"
#include "platform/keydecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

std::int64_t silenceMs(std::uint8_t timeByte) {
    return timeByte < 128 ? timeByte : (timeByte - 127) * 16;
}

void checkBounded(const KeyDecoder& decoder) {
    fuzzCheck(decoder.pending.size() <= KeySequenceMax, "pending bytes bounded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    KeyDecoder whole;
    KeyDecoder byByte;
    whole.fromPipe = byByte.fromPipe = (data[0] & 1) != 0;
    std::vector<KeyCode> wholeKeys;
    std::vector<KeyCode> byteKeys;

    std::int64_t nowMs = 0;
    std::size_t at = 1;
    while (at + 2 <= size) {
        nowMs += silenceMs(data[at]);
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string_view chunk(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;

        const std::int64_t wait = keyDecoderWaitMs(whole, nowMs);
        fuzzCheck(wait >= -1 && wait <= KeyPasteTimeoutMs, "wait within the timeouts");
        fuzzCheck(wait == keyDecoderWaitMs(byByte, nowMs), "same wait either way");
        if (wait == 0) {
            expireKeyBytes(whole, nowMs, wholeKeys);
            expireKeyBytes(byByte, nowMs, byteKeys);
            fuzzCheck(keyDecoderWaitMs(whole, nowMs) == -1, "an expired wait settles all");
        }

        feedKeyBytes(whole, chunk, nowMs, wholeKeys);
        for (char ch : chunk) {
            feedKeyBytes(byByte, std::string_view(&ch, 1), nowMs, byteKeys);
            checkBounded(byByte);
        }
        checkBounded(whole);
        fuzzCheck(wholeKeys == byteKeys, "same keys whether fed whole or byte by byte");
    }

    finishKeyBytes(whole, wholeKeys);
    finishKeyBytes(byByte, byteKeys);
    fuzzCheck(whole.pending.empty(), "no pending key bytes after the finish");
    fuzzCheck(!whole.pasting && !whole.discarding, "no paste or long sequence after the finish");
    fuzzCheck(keyDecoderWaitMs(whole, nowMs) == -1, "nothing waited for after the finish");
    fuzzCheck(wholeKeys == byteKeys, "same keys after the finish");
    return 0;
}
