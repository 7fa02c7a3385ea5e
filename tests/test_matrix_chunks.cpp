#include <cstdint>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>

#include "lib/matrix_chunks.h"

namespace
{

constexpr uint8_t kId = 5, kOther = 9;
constexpr uint8_t M = MATRIX_CHUNK_MIXED;

typedef std::tuple<int, int, bool> Stretch;

std::vector<Stretch> runs(const std::vector<uint8_t> &chunks, size_t at, int n)
{
	std::vector<Stretch> out;
	s_matrix_chunks_runs(chunks.empty() ? nullptr : chunks.data(), at, n, kId,
			     [&](int a, int b, bool whole) { out.emplace_back(a, b, whole); });
	return out;
}

// n chunks of value v after those of c.
std::vector<uint8_t> then(std::vector<uint8_t> c, size_t n, uint8_t v)
{
	c.insert(c.end(), n, v);
	return c;
}

TEST(MatrixChunks, RunsFollowTheChunks)
{
	// 10 of the window's own, 8 of another's, then 3 own, a mixed one and 2
	// of another's (all short: read through the matrix), then 9 own
	const std::vector<uint8_t> rows = then(
	    then(then(then(then(then({}, 10, kId), 8, kOther), 3, kId), 1, M), 2, kOther), 9, kId);
	struct Case {
		std::vector<uint8_t> chunks;
		size_t at;
		int n;
		std::vector<Stretch> want;
	} cases[] = {
	    // no chunks: the whole row is read
	    {{}, 10, 100, {{0, 100, false}}},
	    {{}, 10, 0, {}},
	    // long runs apart, short ones with their neighbours; the row's
	    // ends cut the first and last chunks
	    {rows, 20, 33 * 64 - 30, {{0, 620, true}, {1132, 1516, false}, {1516, 2082, true}}},
	    // the last chunks of a row, after 64, are a run of their own
	    {then(then({}, 64, M), 3, kId), 0, 67 * 64, {{0, 4096, false}, {4096, 4288, true}}},
	    // a long whole run goes 256 chunks at a time
	    {then({}, 530, kId),
	     10,
	     530 * 64 - 10,
	     {{0, 16374, true}, {16374, 32758, true}, {32758, 33910, true}}},
	    // short rows: their chunks read as one
	    {{kId, kOther, M}, 0, 192, {{0, 192, false}}},
	    // a row inside one run, however short, needs no matrix
	    {{kOther, kId}, 70, 10, {{0, 10, true}}},
	    {{kId, kId}, 30, 60, {{0, 60, true}}},
	    {{kOther, kId}, 3, 50, {}},
	    {{M}, 3, 50, {{0, 50, false}}},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(runs(c.chunks, c.at, c.n), c.want) << "at " << c.at << " n " << c.n;
	}
}

// A matrix of 1,000 bytes (its last chunk partial) in a few owners.
std::vector<uint8_t> some_matrix()
{
	std::vector<uint8_t> m(1000, kOther);
	for (size_t i = 64; i < 300; i++) {
		m[i] = kId;
	}
	m[200] = 7;
	for (size_t i = 960; i < 1000; i++) {
		m[i] = kId;
	}
	return m;
}

TEST(MatrixChunks, UpdateSaysWhatEachChunkHolds)
{
	std::vector<uint8_t> m = some_matrix();
	ASSERT_EQ(s_matrix_chunks_size(m.size()), 16u);
	EXPECT_EQ(s_matrix_chunks_size(1024), 16u);
	std::vector<uint8_t> chunks(16, 0);
	s_matrix_chunks_update(chunks.data(), m.data(), m.size(), 0, m.size());
	const std::vector<uint8_t> want = {kOther, kId,	   kId,	   M,	   M,	   kOther,
					   kOther, kOther, kOther, kOther, kOther, kOther,
					   kOther, kOther, kOther, kId};
	EXPECT_EQ(chunks, want);
	EXPECT_EQ(s_matrix_chunks_stale(chunks.data(), m.data(), m.size()), 0u);

	// A change of bytes 130..140: only chunk 2 is out of step until it is
	// mixed and brought up to date, and only it changes.
	for (size_t i = 130; i < 140; i++) {
		m[i] = kOther;
	}
	EXPECT_EQ(s_matrix_chunks_stale(chunks.data(), m.data(), m.size()), 1u);
	s_matrix_chunks_mix(chunks.data(), 130, 10);
	std::vector<uint8_t> mixed = want;
	mixed[2] = M;
	EXPECT_EQ(chunks, mixed);
	s_matrix_chunks_update(chunks.data(), m.data(), m.size(), 130, 10);
	EXPECT_EQ(chunks, mixed);
	EXPECT_EQ(s_matrix_chunks_stale(chunks.data(), m.data(), m.size()), 0u);

	// A range over a chunk edge mixes both chunks it meets, no more.
	s_matrix_chunks_mix(chunks.data(), 60, 10);
	std::vector<uint8_t> edge = mixed;
	edge[0] = edge[1] = M;
	EXPECT_EQ(chunks, edge);
	s_matrix_chunks_update(chunks.data(), m.data(), m.size(), 60, 10);
	EXPECT_EQ(chunks, mixed);
}

TEST(MatrixChunks, TheServersChunksFollowItsMatrix)
{
	uint8_t matrix[8];
	EXPECT_EQ(s_matrix_chunks_after(matrix, 4, 2), matrix + 8);
	EXPECT_EQ(s_matrix_chunks_after(nullptr, 4, 2), nullptr);
	EXPECT_EQ(s_matrix_chunks_after(matrix, 0, 2), nullptr);
}

} // namespace
