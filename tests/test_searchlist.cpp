// The search list: append, remove, sort, the default entries, padding and
// trimming, the 1001-entry bound of the whole-list walks, and the list's
// out-of-memory report.
#include "config/searchlist.h"
#include "platform/programexit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/failing_new.h"

namespace {

using Strings = std::vector<std::string>;

// The text is copied out of the buffer, so a string collected here keeps its value when the list
// is later sorted, trimmed or cleared.
std::string str(const SearchText& b) {
    return std::string(searchString(b));
}

// The expected form of a padded string without its NUL: "abc" gives 3 letters and 70 spaces. A
// longer string would be cut to 73 characters.
std::string padded(std::string_view s) {
    std::string out(s);
    out.resize(SearchTextMax, ' ');
    return out;
}

// Each test has a list of its own, gone with the test.
class SearchListTest : public ::testing::Test {
  protected:
    SearchList list;

    Strings listTexts() {
        Strings out;
        for (SearchItem* i = list.head; i != nullptr; i = i->next) {
            out.push_back(str(*i->text));
        }
        return out;
    }

    Strings listComments() {
        Strings out;
        for (SearchItem* i = list.head; i != nullptr; i = i->next) {
            out.push_back(str(*i->comment));
        }
        return out;
    }

    // The walk ends only at a null next and has no bound of its own, so it also shows entries
    // beyond the 1001 that the list's own walks reach. The pointers are good only until their
    // entry is removed or cleared.
    std::vector<SearchItem*> listItems() {
        std::vector<SearchItem*> out;
        for (SearchItem* i = list.head; i != nullptr; i = i->next) {
            out.push_back(i);
        }
        return out;
    }

    // Every next link has the matching prev link, the head has no prev.
    void expectLinksConsistent() {
        const std::vector<SearchItem*> items = listItems();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The forward walk gives the order that the back links are held against: for entry 2
            // the prev must be entry 1, and for entry 0 it must be null.
            EXPECT_EQ(items[i]->prev, i == 0 ? nullptr : items[i - 1]) << "entry " << i;
        }
    }

    // Each comment is derived from its text, so "a" is stored with "c:a".
    void appendAll(const Strings& texts) {
        for (const std::string& t : texts) {
            appendSearchItem(list, t, "c:" + t);
        }
    }
};

TEST_F(SearchListTest, AppendMakesHeadThenTail) {
    appendSearchItem(list, "first", "one");
    // The lone entry is checked before the second append, because that append fills in its next
    // link.
    SearchItem* first = list.head;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_EQ(first->next, nullptr);

    appendSearchItem(list, "second", "two");
    appendSearchItem(list, "third", "three");
    EXPECT_EQ(listTexts(), (Strings{"first", "second", "third"}));
    EXPECT_EQ(listComments(), (Strings{"one", "two", "three"}));
    const std::vector<SearchItem*> items = listItems();
    EXPECT_EQ(items[2]->prev, items[1]);
    EXPECT_EQ(items[2]->next, nullptr);
    expectLinksConsistent();
}

TEST_F(SearchListTest, AppendCopiesWithoutPaddingAndKeepsWithinTheBuffer) {
    struct Case {
        std::string in;
        std::string stored;
    };
    // 73 characters is the longest text that still leaves byte 73 for the NUL. One more character,
    // or 200 in all, is cut to the same 73.
    const std::string max(73, 'm');
    const std::vector<Case> cases{
        {"abc", "abc"},
        {"", ""},
        {max, max},
        {max + "X", max}, // one too many
        {std::string(200, 'L'), std::string(73, 'L')},
    };
    for (const Case& c : cases) {
        // Without the clear, list.head would still be the entry of the first case, as an append
        // goes to the tail.
        clearSearchList(list);
        appendSearchItem(list, c.in, c.in);
        const SearchText& text = *list.head->text;
        EXPECT_EQ(str(text), c.stored) << c.in.size();
        EXPECT_EQ(str(*list.head->comment), c.stored);
        // The NUL must come directly after the stored text. For a text of 73 characters that is
        // byte 73.
        EXPECT_EQ(text[c.stored.size()], '\0');
        // Not padded: the rest of the buffer is not spaces.
        if (c.stored.size() < SearchTextMax) {
            // For "abc" this looks at byte 4, just behind the NUL. A text of full length is left
            // out, since its index would be 74, beyond the byte that holds the NUL.
            EXPECT_NE(text[c.stored.size() + 1], ' ');
        }
    }
}

TEST_F(SearchListTest, RemoveRelinksTheNeighbours) {
    struct Case {
        Strings before;
        std::size_t removed;
        Strings after;
    };
    // The cases take out the sole entry, the head, one in the middle and the tail. Each of them
    // needs other links changed: the list's head, a neighbour's prev, a neighbour's next, or both
    // neighbours.
    const std::vector<Case> cases{
        {{"only"}, 0, {}},
        {{"a", "b", "c"}, 0, {"b", "c"}},
        {{"a", "b", "c"}, 1, {"a", "c"}},
        {{"a", "b", "c"}, 2, {"a", "b"}},
    };
    for (const Case& c : cases) {
        clearSearchList(list);
        appendAll(c.before);
        // A removal takes the entry itself and not its position, so the index is first turned into
        // a pointer by a walk over the current list.
        removeSearchItem(list, listItems()[c.removed]);
        EXPECT_EQ(listTexts(), c.after) << c.before.size() << "/" << c.removed;
        expectLinksConsistent();
        // Calling back() on an empty vector is undefined, so the case that removes the only entry
        // stops short of this check.
        if (!c.after.empty()) {
            EXPECT_EQ(listItems().back()->next, nullptr);
        }
    }
}

TEST_F(SearchListTest, RemoveOfAnEntryNotInTheListChangesNothing) {
    appendAll({"a", "b"});
    // The stranger lives on the stack and no list owns it. A removal that followed the links of
    // its argument, without first finding it in the list, would change the head's prev or free
    // memory that was never on the heap.
    SearchItem stranger;
    stranger.next = list.head; // even one that points into the list
    removeSearchItem(list, &stranger);
    removeSearchItem(list, nullptr);
    EXPECT_EQ(listTexts(), (Strings{"a", "b"}));
    expectLinksConsistent();
}

TEST_F(SearchListTest, SortIsStableAndMovesContentsNotEntries) {
    appendSearchItem(list, "b", "bee");
    appendSearchItem(list, "a", "first a");
    appendSearchItem(list, "a", "second a");
    const std::vector<SearchItem*> before = listItems();

    // The list b, a, a is already in descending order, so nothing may move. The comments tell the
    // two equal texts apart and would show a swap between them.
    sortSearchList(list, SortDescending);
    EXPECT_EQ(listComments(), (Strings{"bee", "first a", "second a"}));

    sortSearchList(list, SortAscending);
    EXPECT_EQ(listTexts(), (Strings{"a", "a", "b"}));
    EXPECT_EQ(listComments(), (Strings{"first a", "second a", "bee"}));
    // The entries stay in their places: the first one now holds the first a.
    EXPECT_EQ(listItems(), before);
    EXPECT_EQ(str(*before[0]->text), "a");
    EXPECT_EQ(str(*before[0]->comment), "first a");
    expectLinksConsistent();

    // Descending is not simply ascending read backwards. Reversing the list would give bee, second
    // a, first a, while a stable sort keeps "first a" ahead of "second a" in both directions.
    sortSearchList(list, SortDescending);
    EXPECT_EQ(listComments(), (Strings{"bee", "first a", "second a"}));
}

// As a signed char 0xFE would be -2, and " \xFE GT" would then sort before " * GT". Where one text
// is the start of another, as with "ab" and "abc", the shorter comes first.
TEST_F(SearchListTest, SortComparesUnsignedBytesAndPutsPrefixesFirst) {
    // Ctrl-X before space, "*" before "X", the CP437 square (0xFE) last.
    const Strings ascending{"\x18SOM", " * GT", " * GTX", " X SM", " \xFE GT", "ab", "abc", "b"};
    // Each row lists indexes into the ascending texts, in the order they are appended: fully
    // reversed, mixed, and with the two halves swapped.
    const std::vector<std::size_t> shuffles[] = {
        {7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 7, 4, 1, 6, 2, 5}, {4, 5, 6, 7, 0, 1, 2, 3}};
    for (const auto& order : shuffles) {
        clearSearchList(list);
        for (std::size_t i : order) {
            appendSearchItem(list, ascending[i], "c:" + ascending[i]);
        }
        sortSearchList(list, SortAscending);
        EXPECT_EQ(listTexts(), ascending);
        // Each comment travels with its text.
        for (SearchItem* i = list.head; i != nullptr; i = i->next) {
            EXPECT_EQ(str(*i->comment), "c:" + str(*i->text));
        }
        sortSearchList(list, SortDescending);
        // The exact reverse can be expected here only because all eight texts differ. Equal texts
        // would keep their order among themselves.
        EXPECT_EQ(listTexts(), Strings(ascending.rbegin(), ascending.rend()));
    }
}

TEST_F(SearchListTest, SortWithAnotherDirectionOrATinyListDoesNothing) {
    // With no entries the head is null, and the sort must return without following it.
    sortSearchList(list, SortAscending); // empty
    EXPECT_EQ(list.head, nullptr);
    appendAll({"z"});
    sortSearchList(list, SortDescending);
    EXPECT_EQ(listTexts(), (Strings{"z"}));
    appendAll({"c", "a"});
    // The value 0x100 has a zero low byte, so a direction cut down to eight bits would arrive as
    // 0. The whole int has to be compared.
    for (int direction : {2, -1, 0x100}) {
        sortSearchList(list, direction);
        EXPECT_EQ(listTexts(), (Strings{"z", "c", "a"})) << direction;
    }
}

TEST_F(SearchListTest, SearchStringStopsAtTheNulOrAt73Bytes) {
    SearchText b;
    // No byte is a NUL now, so only the length bound can end the string. A NUL put in byte 5 then
    // leaves five characters, and one in byte 0 leaves none, since the first NUL counts.
    b.fill('q');
    EXPECT_EQ(searchString(b).size(), SearchTextMax);
    b[5] = '\0';
    EXPECT_EQ(searchString(b), "qqqqq");
    b[0] = '\0';
    EXPECT_TRUE(searchString(b).empty());
}

TEST_F(SearchListTest, PadFillsWithSpacesAndLeavesEmptyStringsAlone) {
    appendSearchItem(list, "abc", "comment one");
    appendSearchItem(list, "", "kept as it is");
    appendSearchItem(list, "x", "");
    appendSearchItem(list, "after the empty one", "still padded");
    SearchItem* noNul = listItems()[3];
    // The fill overwrites byte 73 as well. The comment of this entry stays sound and has to be
    // padded as usual.
    noNul->text->fill('z'); // a damaged buffer without a NUL

    // An empty text and an empty comment count differently. Entry 1 has no text and is skipped
    // whole, its comment included, while entry 2 has its text padded and only its empty comment
    // left alone.
    padSearchList(list);
    const std::vector<SearchItem*> items = listItems();
    EXPECT_EQ(str(*items[0]->text), padded("abc"));
    EXPECT_EQ(str(*items[0]->comment), padded("comment one"));
    EXPECT_EQ((*items[0]->text)[73], '\0');
    // An entry without text keeps an unpadded comment.
    EXPECT_EQ(str(*items[1]->text), "");
    EXPECT_EQ(str(*items[1]->comment), "kept as it is");
    EXPECT_EQ(str(*items[2]->text), padded("x"));
    EXPECT_EQ(str(*items[2]->comment), "");
    // Bytes 0 to 72 of a buffer without NUL stay; byte 73 becomes the NUL.
    EXPECT_EQ(str(*items[3]->text), std::string(73, 'z'));
    EXPECT_EQ((*items[3]->text)[73], '\0');
    EXPECT_EQ(str(*items[3]->comment), padded("still padded"));
}

// Here the padding of one string is tested by itself, and it turns an empty string into 73 spaces.
// Leaving empty strings alone is a rule of the walk over the whole list.
TEST(PadSearchString, PadsEveryStringAnEmptyOneIncluded) {
    struct Case {
        std::string in; // stored with its NUL, the rest of the buffer 'x'
        std::string out;
    };
    const std::vector<Case> cases{
        {"", std::string(73, ' ')},
        {"ab", padded("ab")},
        {padded("  ---"), padded("  ---")},
        {std::string(73, 'q'), std::string(73, 'q')},
    };
    for (const Case& c : cases) {
        SearchText b;
        // The 'x' bytes stand for old contents behind the NUL. With "ab" the NUL is in byte 2, and
        // padding must overwrite it and the bytes up to 72, or an 'x' would appear in the result.
        b.fill('x');
        storeSearchString(b, c.in);
        padSearchString(b);
        EXPECT_EQ(str(b), c.out) << '"' << c.in << '"';
        EXPECT_EQ(b[73], '\0');
    }
    // A buffer without a NUL keeps bytes 0 to 72 and gets the NUL in byte 73.
    SearchText noNul;
    noNul.fill('z');
    padSearchString(noNul);
    EXPECT_EQ(str(noNul), std::string(73, 'z'));
    EXPECT_EQ(noNul[73], '\0');
}

TEST_F(SearchListTest, TrimDropsTrailingSpacesOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Leading and inner spaces belong to the text and stay. A string made up of spaces alone
    // becomes empty, even when it fills all 73 characters.
    const std::vector<Case> cases{
        {"   ", ""},
        {"two  words   ", "two  words"},
        {"  ---", "  ---"},
        {padded("  ---"), "  ---"},
        {padded("Line Applied By ??? Reader"), "Line Applied By ??? Reader"},
        {"", ""},
        {std::string(73, ' '), ""},
    };
    for (const Case& c : cases) {
        clearSearchList(list);
        // Text and comment get the same input, so the case of three spaces also shows that a
        // comment is trimmed when its text ends up empty.
        appendSearchItem(list, c.in, c.in);
        trimSearchList(list);
        EXPECT_EQ(str(*list.head->text), c.out) << '"' << c.in << '"';
        EXPECT_EQ(str(*list.head->comment), c.out);
    }
}

TEST_F(SearchListTest, TrimOfABufferWithoutNulWritesTheNulInside) {
    appendSearchItem(list, "x", "y");
    list.head->text->fill('w');
    // The comment is all spaces with no NUL to mark its end. The trim must stop at the start of
    // the buffer and leave an empty string.
    list.head->comment->fill(' ');
    trimSearchList(list);
    EXPECT_EQ(str(*list.head->text), std::string(73, 'w'));
    EXPECT_EQ((*list.head->text)[73], '\0');
    EXPECT_EQ(str(*list.head->comment), "");
}

TEST_F(SearchListTest, DefaultsReplaceAnyListInTableOrderPadded) {
    // Three entries are there beforehand, so a load that only appended would count three too many.
    appendAll({"old one", "old two", "old three"});
    loadDefaultSearchList(list);
    // This has to end the test on a mismatch, because the loop below uses the row as an index into
    // the table and a longer list would run past its end.
    ASSERT_EQ(countSearchItems(list), DefaultSearchCount);
    int row = 0;
    for (SearchItem* i = list.head; i != nullptr; i = i->next, ++row) {
        const DefaultSearchEntry& entry = defaultSearchEntries[row];
        EXPECT_EQ(str(*i->text), padded(entry.text)) << row + 1;
        EXPECT_EQ(str(*i->comment), padded(entry.comment)) << row + 1;
        EXPECT_EQ((*i->text)[73], '\0');
        EXPECT_EQ((*i->comment)[73], '\0');
    }
    // Trimming undoes the padding, which gives back the plain table strings. Index 2 is table row
    // 3 and index 41 is row 42.
    trimSearchList(list);
    const std::vector<SearchItem*> items = listItems();
    EXPECT_EQ(str(*items[2]->text), "  ---");
    EXPECT_EQ(str(*items[41]->comment), "Line Applied By ??? Reader");
}

TEST(DefaultSearchEntries, HoldTheExpectedBytes) {
    struct Row {
        int row;
        std::string_view text;
        std::string_view comment;
    };
    // One row of each kind of comment and each kind of marker byte.
    const std::vector<Row> rows{
        {1, "...", "Starting Text Of Several Reader Quote Lines"},
        {3, "  ---", "Starting Text Of Several Reader Tag Lines"},
        {8, " --- Renegade", "Tag Line Applied By Renegade Reader"},
        {20, " \xFE 1st", "Line Applied By 1st Reader"},
        {24, " \xFE BGQWK", "BGWQK Tag Line"},
        {36, " \xFE MegaMail", "Line Applied By SFUTI Reader"},
        {42, " \xFE ORIGIN", "Line Applied By ??? Reader"},
        {55, " \x1F SFUTI", "Line Applied By SFUTI Reader"},
        {69, "*..", "Line Applied By ?????? Reader"},
        {86, "*ORIGIN", "Line Applied During FIDO Bridging"},
        {104, "  * SemQWK", "Line Applied By Semware QWK Reader"},
        {111, " X Blue Wave", "Line Applied By Blue Wave Reader"},
        {126, "~~~Blue Wave", "Line Applied By Blue Wave Reader"},
        {130, "    Blue Wave", "Line Applied By Blue Wave Reader"},
        {132, "   SLMR", "Line Applied By SLMR Reader"},
        {134, "RBBS-UTI", "Line Applied By RBBS Bridge"},
    };
    for (const Row& r : rows) {
        // Rows are numbered from 1 in these tests, and the table is indexed from 0, so row 42 is
        // element 41.
        EXPECT_EQ(defaultSearchEntries[r.row - 1].text, r.text) << r.row;
        EXPECT_EQ(defaultSearchEntries[r.row - 1].comment, r.comment) << r.row;
    }
}

TEST(DefaultSearchEntries, LeadingSpacesAndMarkersAreExact) {
    // Rows with more than one leading space; every other row has one or none.
    const std::vector<std::pair<int, std::size_t>> wide{{3, 2},   {41, 2},  {93, 2},  {97, 2},
                                                        {103, 2}, {104, 2}, {107, 2}, {133, 2},
                                                        {132, 3}, {130, 4}, {131, 4}};
    int squares = 0;
    for (int row = 1; row <= DefaultSearchCount; ++row) {
        const std::string_view text = defaultSearchEntries[row - 1].text;
        // The index of the first character that is not a space equals the number of leading
        // spaces. A blank text would give npos and fail the check below.
        const std::size_t spaces = text.find_first_not_of(' ');
        const auto w =
            std::find_if(wide.begin(), wide.end(), [&](const auto& p) { return p.first == row; });
        if (w != wide.end()) {
            EXPECT_EQ(spaces, w->second) << row;
        } else {
            EXPECT_LE(spaces, 1u) << row;
        }
        // A save leaves out texts that begin this way, so a default row like that would be missing
        // from the saved file.
        EXPECT_FALSE(text.starts_with(".ORIGIN")) << row;
        EXPECT_FALSE(text.starts_with("\x18SOM")) << row;
        EXPECT_LE(text.size(), SearchTextMax);
        EXPECT_LE(defaultSearchEntries[row - 1].comment.size(), SearchTextMax);
        // Once padded, a space at the end of a text cannot be told from the fill, and a trim would
        // remove it.
        EXPECT_NE(text.back(), ' ') << row;
        squares += text.find('\xFE') != std::string_view::npos;
        // No two rows share a text: a repeated row would be a typing slip.
        for (int other = 1; other < row; ++other) {
            EXPECT_NE(defaultSearchEntries[other - 1].text, text) << other << " and " << row;
        }
    }
    EXPECT_EQ(squares, 47); // the square-marked block, less its one 0x1F row
}

TEST_F(SearchListTest, WholeListWalksStopAfter1001Entries) {
    // This makes 1003 entries, two more than the walks reach. The append itself has no such bound.
    for (int i = 0; i < SearchListMax + 2; ++i) {
        appendSearchItem(list, "t", "c");
    }
    EXPECT_EQ(countSearchItems(list), SearchListMax);

    padSearchList(list);
    const std::vector<SearchItem*> items = listItems();
    ASSERT_EQ(items.size(), 1003u);
    // Index 1000 is the 1001st entry and the last one a walk reaches. Index 1001 is the first
    // beyond it and keeps its single "t".
    EXPECT_EQ(str(*items[1000]->text), padded("t"));
    EXPECT_EQ(str(*items[1001]->text), "t");

    trimSearchList(list);
    padSearchList(list);
    (*items[1000]->text)[0] = 'a'; // would sort first if the walk reached it
    (*items[1002]->text)[0] = 'a';
    // The 'a' at index 1000 is inside the bound, so it moves to the front. The one at index 1002
    // is outside and must still be in its own entry afterwards.
    sortSearchList(list, SortAscending);
    EXPECT_EQ(str(*items[0]->text).substr(0, 1), "a");
    EXPECT_EQ(str(*items[1002]->text).substr(0, 1), "a");

    clearSearchList(list);
    // The clear freed the first 1001 entries, so of the pointers in items only the last two may
    // still be used. The entry at index 1001 is now the head and must have lost its prev.
    EXPECT_EQ(listItems(), (std::vector<SearchItem*>{items[1001], items[1002]}));
    EXPECT_EQ(list.head->prev, nullptr);
}

// A list moved to another owner takes its chain along and leaves an empty
// list behind; the entries go once, with their last owner.
TEST_F(SearchListTest, MovedListTakesItsEntriesAlong) {
    appendAll({"a", "b"});
    SearchItem* const first = list.head;
    SearchList moved(std::move(list));
    // The moved-from list is read on purpose: its null head is what keeps the entries from being
    // freed a second time.
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(moved.head, first);
    SearchList other;
    appendSearchItem(other, "gone", "");
    other = std::move(moved); // the entry "gone" is freed here
    EXPECT_EQ(other.head, first);
    EXPECT_EQ(moved.head, nullptr);
    // The fixture's own list, emptied by the first move, must be able to take a chain again. It
    // then frees the entries when the test ends.
    list = std::move(other);
    EXPECT_EQ(listTexts(), (Strings{"a", "b"}));
    expectLinksConsistent();
}

TEST_F(SearchListTest, OutOfMemoryInAppendReportsAndEndsWithCode1) {
    appendAll({"kept"});
    // Each of the three allocations of an entry in turn.
    for (int allocation = 0; allocation < 3; ++allocation) {
        testing::internal::CaptureStdout();
        int code = -1;
        // The value is the number of allocations that still succeed: 0 fails the first, 2 fails
        // the third, and -1 turns the failing off. It is set after the capture has started, so
        // that memory taken by the capture is not counted.
        failAllocationAfter = allocation;
        try {
            appendSearchItem(list, "new", "entry");
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        // Failing is turned off before the captured output is fetched, since building that string
        // may allocate too.
        failAllocationAfter = -1;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\a<<< OUT OF MEMORY >>>\n");
        EXPECT_EQ(code, ExitConfigFile) << allocation;
        // An entry whose second or third allocation failed must not have been linked into the
        // list.
        EXPECT_EQ(listTexts(), (Strings{"kept"}));
    }
}

} // namespace
