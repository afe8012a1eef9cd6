#include "config/searchlist.h"

#include "platform/programexit.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

namespace {

// Calls fn for each entry from the head, at most SearchListMax of them, so
// that a damaged chain can never make a whole-list walk run on.
template <typename Fn> void forEachSearchItem(const SearchList& list, Fn fn) {
    SearchItem* item = list.head;
    for (int visited = 0; item != nullptr && visited < SearchListMax; ++visited) {
        SearchItem* next = item->next;
        fn(*item);
        item = next;
    }
}

bool isEmptyString(const std::unique_ptr<SearchText>& buffer) {
    return buffer == nullptr || (*buffer)[0] == '\0';
}

// Cut after the last character that is not a space: the form a message line
// is matched against.
void trimBuffer(SearchText& buffer) {
    const std::string_view s = searchString(buffer);
    const std::size_t lastKept = s.find_last_not_of(' ');
    buffer[lastKept == std::string_view::npos ? 0 : lastKept + 1] = '\0';
}

// Texts compare as unsigned bytes, so that the CP437 box characters (0xFE)
// sort after every ASCII character.
bool textBefore(const std::unique_ptr<SearchText>& a, const std::unique_ptr<SearchText>& b) {
    const std::string_view sa = a ? searchString(*a) : std::string_view{};
    const std::string_view sb = b ? searchString(*b) : std::string_view{};
    return std::lexicographical_compare(
        sa.begin(), sa.end(), sb.begin(), sb.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
}

} // namespace

SearchList::SearchList(SearchList&& other) noexcept : head(std::exchange(other.head, nullptr)) {}

SearchList& SearchList::operator=(SearchList&& other) noexcept {
    if (this != &other) {
        SearchList gone(std::move(*this));
        head = std::exchange(other.head, nullptr);
    }
    return *this;
}

SearchList::~SearchList() {
    // Every entry the chain holds, however many: each was made by
    // makeSearchItem and belongs to the list.
    while (head != nullptr) {
        std::unique_ptr<SearchItem> owned(std::exchange(head, head->next));
    }
}

void reportSearchListOutOfMemory() {
    std::fputs("\a\a<<< OUT OF MEMORY >>>\n", stdout);
    std::fflush(stdout);
    exitProgram(ExitConfigFile);
}

std::string_view searchString(const SearchText& buffer) {
    const auto last = buffer.begin() + SearchTextMax;
    const auto nul = std::find(buffer.begin(), last, '\0');
    return {buffer.data(), static_cast<std::size_t>(nul - buffer.begin())};
}

void storeSearchString(SearchText& buffer, std::string_view text) {
    const std::size_t length = std::min(text.size(), SearchTextMax);
    std::copy_n(text.begin(), length, buffer.begin());
    buffer[length] = '\0';
}

// Padded form, the form the editor works on and the configuration file holds.
void padSearchString(SearchText& buffer) {
    auto last = buffer.begin() + SearchTextMax;
    std::fill(std::find(buffer.begin(), last, '\0'), last, ' ');
    buffer[SearchTextMax] = '\0';
}

std::unique_ptr<SearchItem> makeSearchItem() {
    // Each allocation is checked as it is made; what was made before a
    // failure goes back with the unique pointers.
    std::unique_ptr<SearchItem> item;
    try {
        item = std::make_unique<SearchItem>();
        item->text = std::make_unique<SearchText>();
        item->comment = std::make_unique<SearchText>();
    } catch (const std::bad_alloc&) {
        reportSearchListOutOfMemory();
    }
    return item;
}

void appendSearchItem(SearchList& list, std::string_view text, std::string_view comment) {
    std::unique_ptr<SearchItem> item = makeSearchItem();
    storeSearchString(*item->text, text);
    storeSearchString(*item->comment, comment);

    if (list.head == nullptr) {
        list.head = item.release();
        return;
    }
    SearchItem* tail = list.head;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    item->prev = tail;
    tail->next = item.release();
}

void removeSearchItem(SearchList& list, SearchItem* item) {
    SearchItem* current = list.head;
    while (current != nullptr && current != item) {
        current = current->next;
    }
    if (current == nullptr) {
        return;
    }
    if (item->prev == nullptr) {
        list.head = item->next;
    } else {
        item->prev->next = item->next;
    }
    if (item->next != nullptr) {
        item->next->prev = item->prev;
    }
    // The entry owns its two buffers; taking it back frees all three.
    std::unique_ptr<SearchItem> owned(item);
}

void sortSearchList(SearchList& list, int direction) {
    if (direction != SortAscending && direction != SortDescending) {
        return;
    }
    // The editor holds pointers to entries, so the entries stay in the chain
    // and their contents move: after the sort an entry holds whatever text
    // and comment sorted into its place. The sort is stable, so entries with
    // equal texts keep their order in both directions. The contents wait in
    // a fixed table (the list's bound), so sorting needs no heap.
    using Contents = std::pair<std::unique_ptr<SearchText>, std::unique_ptr<SearchText>>;
    std::array<SearchItem*, SearchListMax> items{};
    std::array<Contents, SearchListMax> contents;
    std::size_t count = 0;
    forEachSearchItem(list, [&](SearchItem& item) { items[count++] = &item; });
    if (count < 2) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        contents[i] = {std::move(items[i]->text), std::move(items[i]->comment)};
    }
    const auto end = contents.begin() + static_cast<std::ptrdiff_t>(count);
    if (direction == SortAscending) {
        std::stable_sort(contents.begin(), end, [](const Contents& a, const Contents& b) {
            return textBefore(a.first, b.first);
        });
    } else {
        std::stable_sort(contents.begin(), end, [](const Contents& a, const Contents& b) {
            return textBefore(b.first, a.first);
        });
    }
    for (std::size_t i = 0; i < count; ++i) {
        items[i]->text = std::move(contents[i].first);
        items[i]->comment = std::move(contents[i].second);
    }
}

void clearSearchList(SearchList& list) {
    for (int removed = 0; list.head != nullptr && removed < SearchListMax; ++removed) {
        removeSearchItem(list, list.head);
    }
}

void loadDefaultSearchList(SearchList& list) {
    clearSearchList(list);
    for (const DefaultSearchEntry& entry : defaultSearchEntries) {
        appendSearchItem(list, entry.text, entry.comment);
    }
    padSearchList(list);
}

void padSearchList(SearchList& list) {
    forEachSearchItem(list, [](SearchItem& item) {
        // An entry without text is left whole, comment included.
        if (isEmptyString(item.text)) {
            return;
        }
        padSearchString(*item.text);
        if (!isEmptyString(item.comment)) {
            padSearchString(*item.comment);
        }
    });
}

void trimSearchList(SearchList& list) {
    forEachSearchItem(list, [](SearchItem& item) {
        if (item.text) {
            trimBuffer(*item.text);
        }
        if (item.comment) {
            trimBuffer(*item.comment);
        }
    });
}

int countSearchItems(const SearchList& list) {
    int count = 0;
    forEachSearchItem(list, [&](SearchItem&) { ++count; });
    return count;
}
