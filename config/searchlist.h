// The search list: the texts whose lines a trimming run removes from messages,
// each with a comment. A doubly linked list of at most 1001 entries, each
// string in a 74-byte buffer of its own (73 characters and a NUL).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

constexpr std::size_t SearchTextSize = 74;
constexpr std::size_t SearchTextMax = 73;
constexpr int SearchListMax = 1001;

using SearchText = std::array<char, SearchTextSize>;

struct SearchItem {
    std::unique_ptr<SearchText> text;
    std::unique_ptr<SearchText> comment;
    SearchItem* next = nullptr;
    SearchItem* prev = nullptr;
};

// The list owns its entries: whoever loads it holds it, the screens edit it
// through a reference, and the entries go with it. It moves but is not copied,
// since the list editor holds pointers into the chain.
struct SearchList {
    SearchItem* head = nullptr;

    SearchList() = default;
    SearchList(SearchList&& other) noexcept;
    SearchList& operator=(SearchList&& other) noexcept;
    SearchList(const SearchList&) = delete;
    SearchList& operator=(const SearchList&) = delete;
    ~SearchList();
};

enum SortDirection { SortAscending = 0, SortDescending = 1 };

// The string held in a buffer, up to its NUL and never beyond 74 bytes. A
// buffer without a NUL (a damaged configuration record) gives its first 73
// bytes, the most a string of the list can hold.
std::string_view searchString(const SearchText& buffer);
// Puts a string into a buffer with its NUL: at most 73 bytes are kept, and
// the rest of the buffer is left as it was.
void storeSearchString(SearchText& buffer, std::string_view text);

// Out of memory for an entry of the list: two bells and "<<< OUT OF MEMORY >>>"
// on standard output, no error box, and the program ends with ExitConfigFile.
// Also for the entries the list editor links in itself.
[[noreturn]] void reportSearchListOutOfMemory();

// A zero-filled entry with its two zero-filled 74-byte buffers, linked to
// nothing. On out of memory: reportSearchListOutOfMemory.
std::unique_ptr<SearchItem> makeSearchItem();
// Pads one string: spaces from its NUL up to byte 72 and the NUL in byte 73,
// an empty string included (it becomes 73 spaces).
void padSearchString(SearchText& buffer);

// Appends an entry at the tail. Longer strings than 73 characters are cut to
// 73. On out of memory: reportSearchListOutOfMemory.
void appendSearchItem(SearchList& list, std::string_view text, std::string_view comment);
// Unlinks and frees an entry of the list; an entry not in the list is ignored.
void removeSearchItem(SearchList& list, SearchItem* item);
// Stable sort by text as unsigned bytes. Entries keep their places in the
// chain: texts and comments move between them. Other directions do nothing.
void sortSearchList(SearchList& list, int direction);
// Replaces the list with the default entries in table order, padded.
void loadDefaultSearchList(SearchList& list);
// Every non-empty text and comment to 73 characters, spaces filling the end.
void padSearchList(SearchList& list);
// Every text and comment without its trailing spaces.
void trimSearchList(SearchList& list);
// Removes every entry (at most 1001).
void clearSearchList(SearchList& list);
// The number of entries, counted up to 1001.
int countSearchItems(const SearchList& list);

struct DefaultSearchEntry {
    std::string_view text;
    std::string_view comment;
};
constexpr int DefaultSearchCount = 134;
extern const std::array<DefaultSearchEntry, DefaultSearchCount> defaultSearchEntries;
