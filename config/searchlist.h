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

struct SearchList {
    SearchItem* head = nullptr;
};

extern SearchList searchList;

enum SortDirection { SortAscending = 0, SortDescending = 1 };

// The string held in a buffer, up to its NUL and never beyond 74 bytes.
std::string_view searchString(const SearchText& buffer);

void appendSearchItem(std::string_view text, std::string_view comment);
void removeSearchItem(SearchItem* item);
void sortSearchList(int direction);
void loadDefaultSearchList();
void padSearchList();
void trimSearchList();
// Removes every entry (at most 1001).
void clearSearchList();
// Releases every comment buffer (a trimming run never reads comments).
void releaseSearchComments();
int countSearchItems();

struct DefaultSearchEntry {
    std::string_view text;
    std::string_view comment;
};
constexpr int DefaultSearchCount = 134;
extern const std::array<DefaultSearchEntry, DefaultSearchCount> defaultSearchEntries;
