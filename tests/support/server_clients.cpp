/*
 * Each step runs only if the one before it succeeded, and a failure at any point, from connecting
 * to the final sync, comes back as -1.
 */
#include "tests/support/server_clients.h"

#include "lib/protocol.h"

int raw_connect(RawClient &c)
{
	DisplayInfo info;
	if (!c.connected() || !c.display(&info)) {
		return -1;
	}
	return info.id;
}

int raw_shown(ServerHarness &h, RawClient &c, int type, const s_rect_t &buf, int parent)
{
	int id = raw_connect(c);
	s_protocol_new_reply_t reply;
	if (id < 0 || !c.create(type, parent, buf, &reply) || !c.send(REQ_SHOW) || !h.sync()) {
		return -1;
	}
	c.drain();
	return id;
}
