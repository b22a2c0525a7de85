#!/usr/bin/env python3
"""Forwards TDS connections to the server and notes, to the microsecond on the
wall clock, when each request begins to arrive and when its answer has gone
out, so that what a client does between statements can be timed from the
outside, the same way for every client.

  wire_clock.py LISTEN_PORT_FILE SERVER_PORT EVENTS_FILE

Writes the port it listens on to LISTEN_PORT_FILE once ready. EVENTS_FILE gets
one line per event, TAB-separated:
  CONN  request  MICROSECONDS  backup|other   the first packet of a request
  CONN  answered MICROSECONDS                 the last packet of its answer
"""
import asyncio
import sys
import time

BACKUP = "backup database".encode("utf-16-le")
EOM = 0x01


def now_us():
    return time.time_ns() // 1000


class Events:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1)

    def note(self, conn, what, at, extra=None):
        self.f.write("%d\t%s\t%d%s\n" % (conn, what, at, "" if extra is None else "\t" + extra))


async def pump(reader, writer, on_message):
    """Copies whole TDS packets; calls on_message(first_at, payload) once a
    message's last packet has been passed on."""
    payload, first_at = b"", None
    while True:
        header = await reader.readexactly(8)
        length = int.from_bytes(header[2:4], "big")
        body = await reader.readexactly(max(length - 8, 0))
        if first_at is None:
            first_at = now_us()
        writer.write(header + body)
        await writer.drain()
        payload += body
        if header[1] & EOM:
            on_message(header[0], first_at, payload)
            payload, first_at = b"", None


async def main():
    port_file, server_port, events_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    events = Events(events_path)
    counter = [0]

    async def serve(client_r, client_w):
        counter[0] += 1
        conn = counter[0]
        server_r, server_w = await asyncio.open_connection("127.0.0.1", server_port)

        def request(kind, first_at, payload):
            if kind in (0x01, 0x03):  # SQL batch, RPC
                events.note(conn, "request", first_at,
                            "backup" if BACKUP in payload.lower() else "other")

        def answer(kind, first_at, payload):
            events.note(conn, "answered", now_us())

        tasks = [asyncio.ensure_future(pump(client_r, server_w, request)),
                 asyncio.ensure_future(pump(server_r, client_w, answer))]
        await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        for t in tasks:
            t.cancel()
        for w in (client_w, server_w):
            w.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.sockets[0].getsockname()[1])
    import os
    os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
