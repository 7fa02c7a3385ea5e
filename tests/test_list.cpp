/*
 * Checks the linked list by position, by element identity and by comparison function. The fixture
 * gives each test an empty list and drains it afterwards, while contents() turns the list into a
 * vector so that whole orders can be compared. The list holds bare pointers, here into one static
 * array, so removing an element never frees it. Add and remove return the new element count, or -1
 * on failure.
 */
#include <vector>
#include <gtest/gtest.h>
#include "lib/alloc.h"
#include "lib/list.h"

namespace
{

// Each value equals its index, so a list's contents show directly which elements were added where.
int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Reads through every stored pointer, so it must not be used on a list holding null elements.
std::vector<int> contents(s_list_t *list)
{
	std::vector<int> out;
	for (int pos = 0; !s_list_eol(list, pos); pos++) {
		out.push_back(*(int *)s_list_get(list, pos));
	}
	return out;
}

struct ListFixture : testing::Test {
	s_list_t *list = nullptr;
	void SetUp() override
	{
		list = (s_list_t *)s_calloc(1, sizeof(s_list_t));
		s_list_init(list);
	}
	void TearDown() override
	{
		// Removing position 0 until the end test holds releases the nodes before the list itself
		// is freed.
		while (!s_list_eol(list, 0)) {
			s_list_remove(list, 0);
		}
		EXPECT_EQ(list->count, 0);
		s_free(list);
	}
};

struct AddCase {
	std::vector<int> positions; // value i is added at positions[i]
	std::vector<int> expected;
};

TEST_F(ListFixture, AddPlacesElementsAtTheirPosition)
{
	// The last row in steps: 0 1 2, then 3 at the front gives 3 0 1 2, 4 at position 4 appends,
	// and 5 at position 2 gives 3 0 5 1 2 4.
	const AddCase cases[] = {
	    {{-1, -1, -1}, {0, 1, 2}},
	    {{0, 0, 0}, {2, 1, 0}},
	    {{-1, -1, 5}, {0, 1, 2}}, // past the end appends
	    {{-1, -1, 1}, {0, 2, 1}}, // middle
	    {{-1, -1, 2}, {0, 1, 2}}, // pos == count appends
	    {{-1, -1, -1, 0, 4, 2}, {3, 0, 5, 1, 2, 4}},
	};
	for (const AddCase &c : cases) {
		for (size_t i = 0; i < c.positions.size(); i++) {
			EXPECT_EQ(s_list_add(list, &values[i], c.positions[i]), (int)i + 1);
		}
		EXPECT_EQ(contents(list), c.expected);
		while (!s_list_eol(list, 0)) {
			s_list_remove(list, 0);
		}
	}
}

TEST_F(ListFixture, RemoveUnlinksTheRightNode)
{
	for (int i = 0; i < 5; i++) {
		s_list_add(list, &values[i], -1);
	}
	EXPECT_EQ(s_list_remove(list, 2), 4);
	EXPECT_EQ(contents(list), (std::vector<int>{0, 1, 3, 4}));
	// Position 3 is the tail here, so the list's end has to move back to the element 3.
	EXPECT_EQ(s_list_remove(list, 3), 3);
	EXPECT_EQ(contents(list), (std::vector<int>{0, 1, 3}));
	// the old tail is gone, appending must still link correctly
	EXPECT_EQ(s_list_add(list, &values[7], -1), 4);
	EXPECT_EQ(s_list_remove(list, 0), 3);
	EXPECT_EQ(contents(list), (std::vector<int>{1, 3, 7}));
	EXPECT_EQ(s_list_remove(list, 3), -1);
	// For adding, -1 means the end; for removing it is out of range and changes nothing.
	EXPECT_EQ(s_list_remove(list, -1), -1);
	EXPECT_EQ(list->count, 3);
}

TEST_F(ListFixture, OutOfRangeAccess)
{
	EXPECT_EQ(s_list_remove(list, 0), -1);
	EXPECT_EQ(s_list_eol(list, 0), 1);
	s_list_add(list, &values[1], -1);
	EXPECT_EQ(s_list_get(list, -1), nullptr);
	EXPECT_EQ(s_list_get(list, 1), nullptr);
	// The end test looks only at the upper bound: -1 is not past the end, although get returns
	// null for it.
	EXPECT_EQ(s_list_eol(list, -1), 0);
	EXPECT_EQ(s_list_eol(list, 0), 0);
	EXPECT_EQ(s_list_eol(list, 1), 1);
}

TEST_F(ListFixture, NullElementsAreStored)
{
	s_list_add(list, nullptr, -1);
	s_list_add(list, &values[3], -1);
	EXPECT_EQ(list->count, 2);
	// Null here is the stored element, the same answer as for a bad position; the count and
	// get_pos tell them apart.
	EXPECT_EQ(s_list_get(list, 0), nullptr);
	EXPECT_EQ(s_list_get_pos(list, nullptr), 0);
	EXPECT_EQ(s_list_get_pos(list, &values[3]), 1);
}

TEST_F(ListFixture, GetPosAndFindReturnTheFirstMatch)
{
	s_list_add(list, &values[1], -1);
	s_list_add(list, &values[2], -1);
	s_list_add(list, &values[1], -1);
	EXPECT_EQ(s_list_get_pos(list, &values[1]), 0);
	EXPECT_EQ(s_list_get_pos(list, &values[2]), 1);
	EXPECT_EQ(s_list_get_pos(list, &values[5]), -1);

	int key = 2;
	// The key comes first and the element second; 0 means a match.
	auto cmp = [](void *k, void *e) { return *(int *)k - *(int *)e; };
	EXPECT_EQ(s_list_find(list, &key, cmp), &values[2]);
	key = 6;
	EXPECT_EQ(s_list_find(list, &key, cmp), nullptr);
	// delete-by-identity idiom on an absent element
	EXPECT_EQ(s_list_remove(list, s_list_get_pos(list, &values[5])), -1);
}

TEST(List, NullListIsAccepted)
{
	auto cmp = [](void *, void *) { return 0; };
	EXPECT_EQ(s_list_init(nullptr), -1);
	// A null list counts as already at its end, so a loop like the one in contents() would stop at
	// once.
	EXPECT_EQ(s_list_eol(nullptr, 0), 1);
	EXPECT_EQ(s_list_get(nullptr, 0), nullptr);
	EXPECT_EQ(s_list_add(nullptr, &values[0], -1), -1);
	EXPECT_EQ(s_list_remove(nullptr, 0), -1);
	EXPECT_EQ(s_list_get_pos(nullptr, &values[0]), -1);
	EXPECT_EQ(s_list_find(nullptr, &values[0], cmp), nullptr);
}

} // namespace
