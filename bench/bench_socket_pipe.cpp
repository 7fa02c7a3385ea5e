// A 4-byte round trip between two threads: over a connected pair of emulated
// sockets, and over a bare pair of operating-system pipes as the reference.
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <unistd.h>
#include <benchmark/benchmark.h>
#include "lib/socket_api.h"
#include "lib/socket_pipe.h"

namespace
{

// Sets up listener, client and accepted server socket in one process, then times only the client's
// write and read while an echo thread answers on the server end.
void BM_RoundTripEmulated(benchmark::State &state)
{
	if (s_socket_pipe_init() != 0) {
		state.SkipWithError("emulation did not start");
		return;
	}
	s_socket_addr_t addr;
	memset(&addr, 0, sizeof(addr));
	addr.family = SOCKET_FAMILY_UNIX;
	strcpy(addr.path, "bench");
	int listener = s_socket_pipe_socket(1, 1, 0);
	s_socket_pipe_bind(listener, &addr, 7);
	int client = s_socket_pipe_socket(1, 1, 0);
	// Connecting on its own thread leaves this one free to poll and accept, so a connect that
	// waits for its accept cannot deadlock.
	std::future<int> connected = std::async(
	    std::launch::async, [&] { return s_socket_pipe_connect(client, &addr, sizeof(addr)); });
	struct pollfd pfd = {listener, POLLIN, 0};
	s_socket_pipe_poll(&pfd, 1, -1);
	int server = s_socket_pipe_accept(listener, nullptr, nullptr);
	// get() also waits for the connect to finish, so the client is not used before then.
	if (connected.get() != 0 || server < 0) {
		state.SkipWithError("connect failed");
		s_socket_pipe_uninit();
		return;
	}

	std::thread echo([server] {
		int32_t word;
		while (s_socket_pipe_read(server, &word, 4) == 4 &&
		       s_socket_pipe_write(server, &word, 4) == 4) {
		}
		s_socket_pipe_close(server);
	});
	int32_t word = 0;
	for (auto _ : state) {
		word++;
		s_socket_pipe_write(client, &word, 4);
		s_socket_pipe_read(client, &word, 4);
		benchmark::DoNotOptimize(word);
	}
	// Must precede the join: the echo thread leaves its loop only when a read or write falls short
	// of 4 bytes.
	s_socket_pipe_close(client);
	echo.join();
	s_socket_pipe_close(listener);
	s_socket_pipe_uninit();
}
// Wall-clock time, because CPU time would miss the waits for the echo thread.
BENCHMARK(BM_RoundTripEmulated)->UseRealTime();

void BM_RoundTripBarePipes(benchmark::State &state)
{
	int there[2], back[2];
	if (pipe(there) != 0 || pipe(back) != 0) {
		state.SkipWithError("pipe failed");
		return;
	}
	std::thread echo([&] {
		int32_t word;
		while (read(there[0], &word, 4) == 4 && write(back[1], &word, 4) == 4) {
		}
	});
	int32_t word = 0;
	for (auto _ : state) {
		word++;
		// A failed write skips the read, which would otherwise wait for an echo that never comes.
		if (write(there[1], &word, 4) != 4 || read(back[0], &word, 4) != 4) {
			state.SkipWithError("pipe i/o failed");
			break;
		}
		benchmark::DoNotOptimize(word);
	}
	// Closing the only write end gives the echo's read end-of-file; the descriptors it uses are
	// closed after the join.
	close(there[1]);
	echo.join();
	close(there[0]);
	close(back[0]);
	close(back[1]);
}
BENCHMARK(BM_RoundTripBarePipes)->UseRealTime();

} // namespace
