"""A chat peer built on Debian's python3-websockets, so the client's framing is
checked by a WebSocket implementation none of us wrote.

Usage: py_ws_chat_server.py CERT_FILE KEY_FILE
Prints the listening port on the first line, then, when the client has said
"bye" and the close handshake is over, one JSON line with every text message
received and whether the server's ping was answered.
"""
import asyncio
import json
import ssl
import sys

import websockets


async def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    done = asyncio.get_running_loop().create_future()

    async def chat(ws):
        received = []
        pong = False
        async for message in ws:
            received.append(message)
            if message.startswith("NICK "):
                await ws.send(":tmi.twitch.tv 001 %s :Welcome, GLHF!" % message[5:])
                waiter = await ws.ping(b"keepalive")
                await asyncio.wait_for(waiter, 5)
                pong = True
                await ws.send("x" * 70000)          # 64-bit length form
                await ws.send(["frag", "mented"])   # two fragments
                await ws.send("line one\r\nline two")
            if message == "bye":
                break
        await ws.close(1000, "done")
        if not done.done():
            done.set_result({"received": received, "pong": pong, "request_host": ws.request_headers.get("Host")})

    async with websockets.serve(chat, "127.0.0.1", 0, ssl=context, max_size=1 << 20) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        result = await asyncio.wait_for(done, 20)
        print(json.dumps(result), flush=True)


asyncio.run(main())
