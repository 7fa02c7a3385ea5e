// Expected wire bytes for protocol tests, built field by field in host order
// without the codec under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct WireBytes {
	std::vector<uint8_t> v;

	WireBytes &i32(int32_t x)
	{
		uint8_t b[4];
		memcpy(b, &x, 4);
		v.insert(v.end(), b, b + 4);
		return *this;
	}
	// A 64-bit value as two 32-bit words, low word first.
	WireBytes &i64lo(int64_t x)
	{
		uint64_t u = (uint64_t)x;
		return i32((int32_t)(uint32_t)u).i32((int32_t)(uint32_t)(u >> 32));
	}
	WireBytes &rect(int x, int y, int w, int h)
	{
		return i32(x).i32(y).i32(w).i32(h);
	}
	// A pointer-sized address word.
	WireBytes &addr(const void *p)
	{
		uintptr_t a = (uintptr_t)p;
		uint8_t b[sizeof(a)];
		memcpy(b, &a, sizeof(a));
		v.insert(v.end(), b, b + sizeof(a));
		return *this;
	}
	WireBytes &raw(const void *p, size_t n)
	{
		const uint8_t *b = (const uint8_t *)p;
		v.insert(v.end(), b, b + n);
		return *this;
	}
	WireBytes &str(const char *s, bool nul)
	{
		return raw(s, strlen(s) + (nul ? 1 : 0));
	}
};
