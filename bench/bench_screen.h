// A 320 x 240 16-bit surface over its own back buffer, framebuffer and
// ownership matrix, for benchmarks of the drawing primitives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>
#include "lib/draw.h"
#include "lib/matrix_chunks.h"
#include "lib/surface.h"

// Framebuffers of the drivers are mapped memory, page-aligned; so is this
// one, so that stores line up with cache lines as they do there.
template <typename T> struct BenchPageAlloc {
	using value_type = T;
	BenchPageAlloc() = default;
	template <typename U> BenchPageAlloc(const BenchPageAlloc<U> &)
	{
	}
	T *allocate(size_t n)
	{
		return (T *)::operator new(n * sizeof(T), std::align_val_t(4096));
	}
	void deallocate(T *p, size_t)
	{
		::operator delete(p, std::align_val_t(4096));
	}
	template <typename U> bool operator==(const BenchPageAlloc<U> &) const
	{
		return true;
	}
};

// Destination pixels as the drivers have them; references write to these too.
using BenchPixels = std::vector<uint16_t, BenchPageAlloc<uint16_t>>;

struct BenchScreen {
	static constexpr int kW = 320, kH = 240;
	static constexpr uint8_t kId = 1, kOther = 2;

	std::vector<uint16_t> back = std::vector<uint16_t>(kW * kH);
	BenchPixels fb = BenchPixels(kW * kH);
	// the window kId owns every pixel until a benchmark says otherwise
	std::vector<uint8_t> matrix = std::vector<uint8_t>(kW * kH, kId);
	std::vector<uint16_t> src = std::vector<uint16_t>(kW * kH, 0x1234);
	std::vector<uint8_t> chunks = std::vector<uint8_t>(s_matrix_chunks_size(kW * kH));
	int id = kId;
	s_surface_t s = {};

	explicit BenchScreen(int mode)
	{
		s_surface_init(&s, kW, kH, 16, back.data());
		s.mode = mode;
		s.buf = {0, 0, kW, kH};
		s.screen_buf = (uint8_t *)fb.data();
		s.screen_width = kW;
		s.screen_pitch = kW;
		s.screen_height = kH;
		s.matrix = matrix.data();
		s.id = &id;
	}
	// Draws through chunks of the matrix as it now is, as clients of the
	// server do, or (off) through the matrix alone, as the server does.
	void use_chunks(bool on)
	{
		s_matrix_chunks_update(chunks.data(), matrix.data(), matrix.size(), 0,
				       matrix.size());
		s.matrix_chunks = on ? chunks.data() : nullptr;
	}
	BenchScreen(const BenchScreen &) = delete;
	BenchScreen &operator=(const BenchScreen &) = delete;
};
