"""An independent WebSocket client against the audio endpoint.

Usage: http_interop.py PORT. Expects the test server's echo session: small
messages come back as they were sent; larger ones are answered with
"size=N pattern=ok". Prints "interop ok" and exits 0 on success.
"""

import asyncio
import sys

import websockets


async def main(port: int) -> None:
    uri = f"ws://127.0.0.1:{port}/ws/audio-stream"
    async with websockets.connect(
        uri,
        subprotocols=["chat"],  # offered, never selected
        open_timeout=30,
        close_timeout=30,
        ping_interval=None,
        max_size=None,
    ) as ws:
        assert ws.subprotocol is None, ws.subprotocol
        assert not ws.extensions, ws.extensions  # compression was offered and declined

        pong = await ws.ping(b"interop")
        await asyncio.wait_for(pong, 30)

        await ws.send(b"\x00\x01\xfe\xff")
        reply = await asyncio.wait_for(ws.recv(), 30)
        assert reply == b"\x00\x01\xfe\xff", reply

        await ws.send("h\u00e9llo")
        reply = await asyncio.wait_for(ws.recv(), 30)
        assert reply == "h\u00e9llo", reply

        big = bytes(i % 251 for i in range(200_000))
        await ws.send(big)
        reply = await asyncio.wait_for(ws.recv(), 30)
        assert reply == "size=200000 pattern=ok", reply

        await ws.close(code=1000, reason="done")
        assert ws.close_code == 1000, ws.close_code
    print("interop ok")


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1])))
