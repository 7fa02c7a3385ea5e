// Clients that die at the worst moments, end to end: at every read and
// write the server makes on a client's connection through a whole
// conversation (in the middle of a request, between REQ_NEW and its reply),
// during a drag of their window, and while a popup of theirs is on top. The
// server runs on, frees the slot, and repaints where the window was.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "lib/client.h"
#include "lib/pollfd.h"
#include "lib/protocol.h"
#include "lib/socket_api.h"
#include "server/form.h"
#include "server/matrix.h"
#include "server/server.h"
#include "server/window.h"
#include "tests/support/server_clients.h"
#include "tests/support/server_harness.h"
#include "tests/support/wire_bytes.h"

namespace
{

constexpr int B4 = 4; // the pointer button the frame handlers answer
const int kMainNoform = WINDOW_MAIN | WINDOW_NOFORM;
const uint16_t kRed = 0xF800;

// Fault injection below the server: a socket API that forwards to the real
// one but lets the victim's connection die at its n-th transfer. From then on
// every transfer on it fails and every poll of it reports a hang-up, which is
// what the server sees of a client that is gone. Only the server thread
// touches the victim's socket.
struct Injector {
	const s_socket_api_t *real = nullptr;
	std::atomic<int> victim{-1}; // the server's socket of the victim
	std::atomic<int> die_at{-1}; // transfers before the death
	std::atomic<int> ops{0};
	std::atomic<bool> dead{false};

	// True when this transfer is the fatal one or comes after it.
	bool fails(int soc)
	{
		if (soc != victim || die_at < 0) {
			return false;
		}
		if (dead) {
			return true;
		}
		if (ops++ == die_at) {
			dead = true;
			return true;
		}
		return false;
	}
};

Injector inject;
s_socket_api_t injecting;

int inj_read(int soc, void *buf, int n)
{
	return inject.fails(soc) ? -1 : inject.real->read(soc, buf, n);
}

int inj_write(int soc, const void *buf, int n)
{
	return inject.fails(soc) ? -1 : inject.real->write(soc, buf, n);
}

// The server takes what its clients send in pieces of any size: here small
// ones, so that a death can fall inside any field of the conversation.
constexpr int kPiece = 64;

int inj_recv(int soc, void *buf, int n)
{
	return inject.fails(soc) ? -1 : inject.real->recv(soc, buf, n < kPiece ? n : kPiece);
}

int inj_send(int soc, const void *buf, int n)
{
	return inject.fails(soc) ? -1 : inject.real->send(soc, buf, n < kPiece ? n : kPiece);
}

int inj_poll(struct pollfd *fds, int n, int timeout)
{
	for (int i = 0; i < n; i++) {
		if (fds[i].fd == inject.victim && inject.dead) {
			for (int j = 0; j < n; j++) {
				fds[j].revents = 0;
			}
			fds[i].revents = POLLHUP;
			return 1;
		}
	}
	// The server's own one-connection polls count as transfers too; the
	// loop's poll over every descriptor does not (its count depends on
	// timing).
	if (n == 1 && inject.fails(fds[0].fd)) {
		fds[0].revents = POLLHUP;
		return 1;
	}
	return inject.real->poll(fds, n, timeout);
}

class Faults : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		// Frames need the fonts of the share folder.
		ASSERT_EQ(chdir(QUILM_BUILD_DIR "/tests"), 0);
	}

	void SetUp() override
	{
		inject.real = s_socket_api;
		injecting = *s_socket_api;
		injecting.read = inj_read;
		injecting.write = inj_write;
		injecting.poll = inj_poll;
		injecting.recv = inj_recv;
		injecting.send = inj_send;
		s_socket_api = &injecting;
		inject.victim = -1;
		inject.die_at = -1;
		// Started after the swap: the server thread reads the table.
		h = std::make_unique<ServerHarness>();
		ASSERT_TRUE(h->started());
		bystander = std::make_unique<RawClient>();
		ASSERT_TRUE(h->mouse(0, 239, 0));
		bystander_id = shown(*bystander, kMainNoform, {240, 10, 70, 50});
	}

	void TearDown() override
	{
		if (!h || !bystander) {
			h.reset();
			s_socket_api = inject.real;
			return;
		}
		ASSERT_TRUE(h->mouse(0, 239, 0));
		expect_sound();
		DisplayInfo info;
		bystander->drain();
		EXPECT_TRUE(bystander->display(&info));
		EXPECT_EQ(info.id, bystander_id);
		bystander.reset();
		h.reset();
		s_socket_api = inject.real;
	}

	int connect(RawClient &c)
	{
		int id = raw_connect(c);
		EXPECT_GE(id, 0);
		return id;
	}

	int shown(RawClient &c, int type, const s_rect_t &buf, int parent = -1)
	{
		int id = raw_shown(*h, c, type, buf, parent);
		EXPECT_GE(id, 0);
		return id;
	}

	s_server_client_t slot(int id)
	{
		s_server_client_t s{};
		EXPECT_TRUE(h->run([&] { s = server->client[id]; }));
		return s;
	}

	int id_mark(int id)
	{
		int v = 0;
		EXPECT_TRUE(h->run([&] { v = server->id[id]; }));
		return v;
	}

	int top()
	{
		int v = -2;
		EXPECT_TRUE(h->run([&] { v = s_server_pos_id(0); }));
		return v;
	}

	// The screen as the server left it: no byte unassigned or showing a
	// drag outline once no drag runs, the stacking order packed and unique,
	// every id byte inside a shown window, and background pixels black.
	void expect_sound()
	{
		std::vector<uint16_t> fb = h->capture();
		ASSERT_EQ(fb.size(), 320u * 240u);
		ASSERT_TRUE(h->run([&] {
			EXPECT_EQ(server->window->running, 1);
			EXPECT_EQ(server->moving, 0);
			bool seen[S_SERVER_CLIENTS_MAX] = {};
			int n = 0;
			while (n < S_SERVER_CLIENTS_MAX && server->pri[n] >= 0) {
				int id = server->pri[n];
				EXPECT_FALSE(seen[id]) << "twice in the order: " << id;
				EXPECT_EQ(server->id[id], 1) << id;
				seen[id] = true;
				n++;
			}
			for (int p = n; p < S_SERVER_CLIENTS_MAX; p++) {
				EXPECT_EQ(server->pri[p], -1) << "hole at " << p;
			}
			const s_surface_t *s = server->window->surface;
			int bad_owner = 0, bad_bytes = 0, lit_background = 0;
			for (int y = 0; y < s->height; y++) {
				for (int x = 0; x < s->width; x++) {
					int b = s->matrix[y * s->width + x];
					if (b < S_SERVER_CLIENTS_MAX) {
						const s_rect_t &w = server->client[b].win;
						bad_owner += !seen[b] || x < w.x || y < w.y ||
							     x >= w.x + w.w || y >= w.y + w.h;
					} else if (b == MATRIX_NONE) {
						lit_background += fb[y * 320 + x] != 0;
					} else if (b != MATRIX_CURSOR) {
						bad_bytes++;
					}
				}
			}
			EXPECT_EQ(bad_owner, 0) << "pixels owned by a window not there";
			EXPECT_EQ(bad_bytes, 0) << "dirty or outline bytes left";
			EXPECT_EQ(lit_background, 0) << "background not repainted";
		}));
	}

	std::unique_ptr<ServerHarness> h;
	std::unique_ptr<RawClient> bystander;
	int bystander_id = -1;
};

std::vector<uint8_t> red(int n)
{
	std::vector<uint8_t> px(2 * (size_t)n);
	for (size_t i = 0; i < px.size(); i += 2) {
		px[i] = kRed & 0xFF;
		px[i + 1] = kRed >> 8;
	}
	return px;
}

// One whole conversation of a framed window, sent in one go.
std::vector<uint8_t> conversation(int bystander)
{
	WireBytes w;
	w.i32(REQ_DISPLAY);
	w.i32(REQ_NEW).i32(WINDOW_MAIN).i32(-1).rect(20, 30, 80, 60);
	w.i32(REQ_TITLE).i32(6).str("victim", true);
	w.i32(REQ_CONFIGURE_NOFORM).i32(S_PROTOCOL_FORM_NOFORM).rect(23, 51, 90, 70).i32(1).i32(0);
	w.i32(REQ_SHOW);
	w.i32(REQ_DESKTOP).i32(bystander);
	w.i32(REQ_HIDE);
	w.i32(REQ_SHOW);
	std::vector<uint8_t> px = red(90 * 70);
	px.push_back(0); // the spare byte clients send
	w.i32(REQ_PIXELS).i32(16).rect(23, 51, 90, 70).i32((int)px.size()).addr(nullptr);
	w.raw(px.data(), px.size());
	w.i32(REQ_EXPOSE).rect(23, 51, 90, 70);
	w.i32(REQ_FORMDRAW);
	w.i32(REQ_TITLE).i32(7).str("victim2", true);
	return w.v;
}

TEST_F(Faults, DeathAtEveryTransferOfAConversation)
{
	const std::vector<uint8_t> talk = conversation(bystander_id);
	int deaths = 0;
	for (int k = 0; k < 400; k++) {
		SCOPED_TRACE("death at transfer " + std::to_string(k));
		RawClient c;
		ASSERT_TRUE(c.connected());
		ASSERT_TRUE(h->sync());
		int id = -1;
		ASSERT_TRUE(h->run([&] {
			for (int i = 0; i < S_SERVER_CLIENTS_MAX; i++) {
				if (server->id[i] == 1 && i != bystander_id) {
					id = i;
				}
			}
			inject.ops = 0;
			inject.dead = false;
			inject.die_at = k;
			inject.victim = server->client[id].soc;
		}));
		ASSERT_GE(id, 0);
		ASSERT_EQ(s_socket_api_write(c.soc(), talk.data(), (int)talk.size()),
			  (int)talk.size());
		ASSERT_TRUE(h->sync());
		bool died = inject.dead;
		if (!died) {
			// The whole conversation went through: the window is up.
			EXPECT_EQ(top(), id);
			EXPECT_EQ(h->matrix_at(60, 80), id);
			EXPECT_EQ(h->capture()[80 * 320 + 60], kRed);
			c.close();
			ASSERT_TRUE(h->sync());
			inject.die_at = -1;
			EXPECT_GT(deaths, 50);
			break;
		}
		deaths++;
		EXPECT_EQ(id_mark(id), -1);
		s_server_client_t s = slot(id);
		EXPECT_EQ(s.soc, -1);
		EXPECT_EQ(s.type, 0);
		EXPECT_EQ(top(), bystander_id);
		EXPECT_TRUE(c.wait_hangup(10000) || !c.connected());
		ASSERT_TRUE(h->run([&] {
			EXPECT_EQ(s_pollfd_find(server->window, inject.victim), nullptr);
			inject.die_at = -1;
		}));
		expect_sound();
		if (HasFailure()) {
			break;
		}
	}
	EXPECT_GT(deaths, 0);
	RecordProperty("death_points", deaths);
	printf("[ figures ] a client died at %d different transfers; the server ran on\n", deaths);
}

// The client closes its connection at once after REQ_NEW, many times over:
// before the server reads it, while it handles it, or with the reply unread.
TEST_F(Faults, DeathBetweenNewAndItsReply)
{
	const std::vector<uint8_t> req =
	    WireBytes().i32(REQ_NEW).i32(WINDOW_MAIN).i32(-1).rect(30, 30, 60, 60).i32(REQ_SHOW).v;
	for (int round = 0; round < 60; round++) {
		SCOPED_TRACE(round);
		RawClient c;
		int id = connect(c);
		ASSERT_EQ(s_socket_api_write(c.soc(), req.data(), (int)req.size()),
			  (int)req.size());
		if (round % 2 == 1) {
			ASSERT_TRUE(h->sync()); // handled and answered, the reply unread
		}
		c.close();
		ASSERT_TRUE(h->sync());
		EXPECT_EQ(id_mark(id), -1);
		EXPECT_EQ(slot(id).soc, -1);
	}
	expect_sound();
}

// A move drag (or a resize drag) of a window whose client dies while the
// button is still held; the drag ends, its outline goes, and the pointer
// goes on working.
TEST_F(Faults, DeathDuringADrag)
{
	for (int kind : {FORM_TITLE_TEXT, FORM_BOTTOM_RIGHT}) {
		SCOPED_TRACE(kind);
		auto c = std::make_unique<RawClient>();
		int id = shown(*c, WINDOW_MAIN, {40, 40, 100, 70});
		ASSERT_TRUE(c->send_title("dragged"));
		ASSERT_TRUE(h->sync());
		s_rect_t part = slot(id).part[kind];
		int x = part.x + part.w / 2;
		int y = part.y + part.h / 2;
		ASSERT_TRUE(h->mouse(x, y, 0));
		ASSERT_TRUE(h->mouse(x, y, B4));
		ASSERT_TRUE(h->mouse(x + 30, y + 20, B4));
		int moving = 0;
		ASSERT_TRUE(h->run([&] { moving = server->moving; }));
		ASSERT_EQ(moving, 1) << "no drag started";
		c.reset(); // dies with the drag under way
		ASSERT_TRUE(h->sync());
		ASSERT_TRUE(h->mouse(x + 50, y + 30, B4));
		ASSERT_TRUE(h->mouse(x + 50, y + 30, 0));
		EXPECT_EQ(id_mark(id), -1);
		EXPECT_EQ(top(), bystander_id);
		expect_sound();
		// Input still reaches the windows that are left.
		ASSERT_TRUE(h->click(250, 30));
		bool event = false;
		for (const ServerMessage &msg : bystander->drain()) {
			event = event || msg.code == REQ_EVENT;
		}
		EXPECT_TRUE(event);
	}
}

// Popups whose own client, or whose parent's client, dies while the popup is
// on top; then the pointer raises another window.
TEST_F(Faults, DeathWhileAPopupIsOnTop)
{
	enum { POPUP_DIES, PARENT_DIES, BOTH_DIE, PARENT_ID_REUSED };
	for (int how : {POPUP_DIES, PARENT_DIES, BOTH_DIE, PARENT_ID_REUSED}) {
		SCOPED_TRACE(how);
		auto parent = std::make_unique<RawClient>();
		auto popup = std::make_unique<RawClient>();
		int pid = shown(*parent, kMainNoform, {10, 10, 120, 100});
		int tid = shown(*popup, WINDOW_TEMP | WINDOW_NOFORM, {60, 60, 80, 60}, pid);
		ASSERT_EQ(top(), tid);
		// Both have drawn: the background test below then means something.
		ASSERT_TRUE(parent->send_pixels(10, 10, 120, 100, red(120 * 100)));
		ASSERT_TRUE(popup->send_pixels(60, 60, 80, 60, red(80 * 60)));
		ASSERT_TRUE(h->sync());
		ASSERT_EQ(h->capture()[100 * 320 + 100], kRed);
		parent->drain();
		if (how != PARENT_DIES && how != PARENT_ID_REUSED) {
			popup.reset();
		}
		if (how != POPUP_DIES) {
			parent.reset();
		}
		ASSERT_TRUE(h->sync());
		if (how == POPUP_DIES) {
			// The parent is told to redraw what the popup covered.
			bool told = false;
			for (const ServerMessage &m : parent->drain()) {
				const s_rect_t &r = m.expose.rect;
				told = told || (m.code == REQ_EXPOSE && r.x <= 60 && r.y <= 60 &&
						r.x + r.w >= 130 && r.y + r.h >= 110);
			}
			EXPECT_TRUE(told);
		}
		std::unique_ptr<RawClient> heir;
		if (how == PARENT_ID_REUSED) {
			// A new client inherits the parent's id and comes to the top.
			heir = std::make_unique<RawClient>();
			EXPECT_EQ(shown(*heir, kMainNoform, {150, 150, 40, 40}), pid);
		}
		expect_sound();
		ASSERT_TRUE(h->click(250, 30)); // raise the bystander
		EXPECT_EQ(top(), bystander_id);
		expect_sound();
		if (popup) {
			// The popup is still a client; it goes as well.
			popup.reset();
			ASSERT_TRUE(h->sync());
		}
		parent.reset();
		heir.reset();
		ASSERT_TRUE(h->sync());
		EXPECT_EQ(id_mark(pid), -1);
		EXPECT_EQ(id_mark(tid), -1);
		expect_sound();
	}
}

} // namespace
