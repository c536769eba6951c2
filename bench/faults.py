#!/usr/bin/env python3
"""The fault matrix against a running API service: a fault-injecting provider on loopback (the one
the service is configured with) and the callers, in one process so the provider's view of each
upstream connection and the callers' view share one clock.

    faults.py <provider port file> <api port> <brisel pid> <scale>

The provider picks its behaviour from a "fault:<name>" mark in the prompt (the caller puts it in
the topic). It writes its port to the file once listening; the script then waits for the API port
to answer and runs the cases, printing one table row per case and a summary line.
"""

import asyncio
import gzip
import json
import os
import socket
import struct
import sys
import time

FRAGMENTS = 6
ANSWER_WORD = "答"


def chunk(content):
    event = {"id": "f", "object": "chat.completion.chunk",
             "choices": [{"index": 0, "delta": {"content": content}}]}
    return b"data: " + json.dumps(event, ensure_ascii=False).encode() + b"\n\n"


def stream_body(fragments=FRAGMENTS, done=True):
    body = b"".join(chunk(ANSWER_WORD) for _ in range(fragments))
    return body + (b"data: [DONE]\n\n" if done else b"")


def completion(content=ANSWER_WORD * FRAGMENTS):
    return json.dumps({"id": "f", "object": "chat.completion", "choices": [
        {"index": 0, "message": {"role": "assistant", "content": content},
         "finish_reason": "stop"}]}, ensure_ascii=False).encode()


def head(status, content_type, extra=b"", length=None):
    reason = {200: b"OK", 429: b"Too Many Requests", 500: b"Internal Server Error",
              502: b"Bad Gateway"}[status]
    framing = b"Content-Length: %d\r\n" % length if length is not None else b"Connection: close\r\n"
    return (b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\n" % (status, reason, content_type.encode())
            + extra + framing + b"\r\n")


HTML = b"<html><head><title>Gateway</title></head><body><h1>Please sign in</h1></body></html>"


class Provider:
    """The fake provider. Every upstream connection is recorded: the fault and the caller of its
    last request, and when it closed (None while open)."""

    def __init__(self):
        self.connections = {}  # id -> {"opened", "closed", "mark"}
        self.next_id = 0

    async def serve(self, reader, writer):
        conn = self.next_id
        self.next_id += 1
        record = {"closed": None, "mark": None, "caller": None}
        self.connections[conn] = record
        try:
            while True:
                body = await read_request(reader)
                if body is None:
                    break
                mark = fault_mark(body)
                record["mark"] = mark
                record["caller"] = caller_tag(body)
                stream = b'"stream":true' in body.replace(b" ", b"")
                keep = await self.answer(mark, stream, reader, writer)
                if not keep:
                    break
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        except asyncio.CancelledError:
            pass  # the script is ending with the service's idle connections open
        finally:
            record["closed"] = time.monotonic()
            try:
                writer.close()
            except Exception:
                pass

    async def answer(self, mark, stream, reader, writer):
        """Writes the reply for the mark; False when the connection is to end."""
        if mark in ("429", "500", "502"):
            writer.write(head(int(mark), "text/html; charset=utf-8", length=len(HTML)) + HTML)
            await writer.drain()
            return True
        if mark == "stall":
            writer.write(head(200, "text/event-stream" if stream else "application/json"))
            await writer.drain()
            await reader.read(1)  # until the service lets go
            return False
        if mark == "slow":
            await self.slow_stream(reader, writer)
            return False
        kind, body = self.reply(mark, stream)
        if mark == "reset":
            writer.write(head(200, kind) + body[:len(body) // 2])
            await writer.drain()
            sock = writer.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
            return False
        if mark == "drip":
            writer.write(head(200, kind))
            for byte in body:
                writer.write(bytes([byte]))
                await writer.drain()
                await asyncio.sleep(0.001)
            return False
        if mark == "gzip":
            body = gzip.compress(body)
            writer.write(head(200, kind, b"Content-Encoding: gzip\r\n", len(body)) + body)
        elif mark in ("nodone", "garbage", "bigline"):
            writer.write(head(200, kind) + body)  # ends with the connection
            await writer.drain()
            return False
        else:
            writer.write(head(200, kind, length=len(body)) + body)
        await writer.drain()
        return True

    @staticmethod
    def reply(mark, stream):
        """(content type, body) of a whole reply for the mark."""
        if mark == "nonstream" or not stream:
            if mark == "empty":
                return "application/json", b'{"id":"f","object":"chat.completion","choices":[]}'
            if mark == "garbage":
                return "application/json", b"\x00\xff garbage {{{{ not json\n" * 50
            if mark == "bigline":
                return "application/json", b'{"x":"' + b"x" * (10 * 1024 * 1024) + b'"}'
            return "application/json", completion()
        sse = "text/event-stream"
        if mark == "garbage":
            junk = b"\x00\xff garbage\n{{{{\ndata: {not json\n\nevent: x\nid\n:\n" * 50
            return sse, junk + stream_body()
        if mark == "bigline":
            return sse, b"data: " + b"x" * (10 * 1024 * 1024) + b"\n\n" + stream_body()
        if mark == "nodone":
            return sse, stream_body(done=False)
        if mark == "empty":
            return sse, b'data: {"id":"f","choices":[]}\n\n' * 3 + b"data: [DONE]\n\n"
        return sse, stream_body()

    @staticmethod
    async def slow_stream(reader, writer):
        """40 fragments 50 ms apart, until the service lets go of the connection."""
        writer.write(head(200, "text/event-stream"))
        await writer.drain()
        eof = asyncio.ensure_future(reader.read(1))
        for _ in range(40):
            writer.write(chunk(ANSWER_WORD))
            await writer.drain()
            done, _ = await asyncio.wait([eof], timeout=0.05)
            if done:
                return
        eof.cancel()
        writer.write(b"data: [DONE]\n\n")
        await writer.drain()


def fault_mark(body):
    at = body.find(b"fault:")
    if at < 0:
        return "ok"
    end = at + 6
    while end < len(body) and chr(body[end]).isalnum():
        end += 1
    return body[at + 6:end].decode()


def caller_tag(body):
    """The number of the caller that asked, from a "caller:<n>" mark; None without one."""
    at = body.find(b"caller:")
    if at < 0:
        return None
    end = at + 7
    while end < len(body) and chr(body[end]).isdigit():
        end += 1
    return int(body[at + 7:end])


async def read_request(reader):
    """One request's body (the service frames its requests with Content-Length); None at EOF."""
    try:
        raw = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError:
        return None
    length = 0
    for line in raw.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return await reader.readexactly(length)


# ---------------------------------------------------------------- the callers

API = ("127.0.0.1", 0)


def solve_body(mark, caller=None):
    topic = "计算：1+1=？" + (f" fault:{mark}" if mark else "") + \
        (f" caller:{caller}" if caller is not None else "")
    return json.dumps({"discipline": "shuxue", "topic": topic, "topic_type": "计算题"},
                      ensure_ascii=False).encode()


def post(path, body, keep=True):
    return (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n%s\r\n" % (path.encode(), API[1], len(body),
                                               b"" if keep else b"Connection: close\r\n")) + body


JSON_PATH = "/api/llm/run/topic_answer"
STREAM_PATH = "/api/llm/run/topic_answer/stream"


async def read_response(reader):
    """(status, headers text, body) of one response; chunked or Content-Length or to EOF."""
    raw = await reader.readuntil(b"\r\n\r\n")
    lines = raw.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = bytearray()
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            if size == 0:
                await reader.readuntil(b"\r\n")
                break
            body += await reader.readexactly(size + 2)
            del body[-2:]
        return status, headers, bytes(body)
    if "content-length" in headers:
        return status, headers, await reader.readexactly(int(headers["content-length"]))
    return status, headers, await reader.read()


async def call(path, body, timeout=30):
    reader, writer = await asyncio.open_connection(*API)
    try:
        writer.write(post(path, body, keep=False))
        return await asyncio.wait_for(read_response(reader), timeout)
    finally:
        writer.close()


def verdict_stream(status, body):
    """What a streamed caller got: 'answer', 'error: <text>' or 'EMPTY'/'status N'."""
    text = body.decode("utf-8", "replace")
    if status != 200:
        return f"status {status}: {text[:60]}"
    events = [e for e in text.split("\n\n") if e.strip() and not e.startswith(":")]
    errors = [e for e in events if "event: error" in e or '"error"' in e]
    if errors:
        return "error: " + errors[0].replace("\n", " ")[:70]
    data = [e for e in events if "[DONE]" not in e]
    if any(ANSWER_WORD in e for e in data):
        return "answer"
    return "EMPTY: " + text.replace("\n", " ")[:60]


def verdict_json(status, body):
    text = body.decode("utf-8", "replace")
    if status == 200 and ANSWER_WORD in text:
        return "answer"
    if status >= 400:
        return f"{status}: {text[:70]}"
    return f"EMPTY {status}: {text[:60]}"


def alive(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return "State:\tZ" not in f.read()
    except FileNotFoundError:
        return False


rows = []


def row(name, ok, detail):
    rows.append(ok)
    print(f"{name:<34} {'pass' if ok else 'FAIL':<5} {detail}", flush=True)


async def provider_cases(pid):
    expected = {  # mark: what a caller may receive
        "reset": ("error",), "garbage": ("answer", "error"), "bigline": ("answer", "error"),
        "drip": ("answer",), "429": ("error",), "500": ("error",), "502": ("error",),
        "nonstream": ("error",), "gzip": ("error",), "nodone": ("answer",),
        "empty": ("error",),
    }
    for mark, allowed in expected.items():
        for route, path, judge in (("stream", STREAM_PATH, verdict_stream),
                                   ("json", JSON_PATH, verdict_json)):
            if route == "json" and mark in ("nonstream", "nodone"):
                continue  # a JSON call's reply is exactly this / has no events
            try:
                status, _, body = await call(path, solve_body(mark))
                got = judge(status, body)
            except Exception as e:  # noqa: BLE001 - the row says what went wrong
                got = f"NO REPLY ({type(e).__name__})"
            kind = "answer" if got == "answer" else ("error" if got.startswith(("error", "4", "5")) else got)
            ok = kind in allowed and alive(pid)
            row(f"{mark} ({route})", ok, got)


async def stall_case(pid, provider):
    """The head comes at once; the caller gives up after 2 s; the upstream closes within 1 s."""
    reader, writer = await asyncio.open_connection(*API)
    start = time.monotonic()
    writer.write(post(STREAM_PATH, solve_body("stall")))
    try:
        await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 5)
        head_after = time.monotonic() - start
    except asyncio.TimeoutError:
        head_after = None
    await asyncio.sleep(2)
    writer.close()
    left = time.monotonic()
    stalled = [c for c in provider.connections.values() if c["mark"] == "stall"]
    await asyncio.sleep(1)
    closed = [c for c in stalled if c["closed"] is not None and c["closed"] - left <= 1]
    ok = head_after is not None and head_after < 1 and stalled and len(closed) == len(stalled) \
        and alive(pid)
    row("stall (stream)", bool(ok),
        f"head after {head_after and round(head_after * 1000)} ms; upstream closed "
        f"{len(closed)}/{len(stalled)} within 1 s of the caller leaving")


async def timed(coro):
    start = time.monotonic()
    result = await coro
    return result, (time.monotonic() - start) * 1000


async def crowd_case(pid, idle_count=1000, slow_count=500):
    """Idle connections and slow senders held open while /health and a solve are timed."""
    held = []
    for _ in range(idle_count):
        held.append(await asyncio.open_connection(*API))
    slow = []
    partial = post(JSON_PATH, solve_body(None))
    for _ in range(slow_count):
        slow.append(await asyncio.open_connection(*API))
    stop = asyncio.Event()

    async def drip(writer):
        for byte in partial[:-1]:
            if stop.is_set():
                return
            try:
                writer.write(bytes([byte]))
                await writer.drain()
            except ConnectionError:
                return
            await asyncio.sleep(0.5)

    drips = [asyncio.ensure_future(drip(w)) for _, w in slow]
    await asyncio.sleep(2)
    worst_health = worst_solve = 0
    ok_replies = True
    for _ in range(10):
        (status, _, _), ms = await timed(get_health())
        ok_replies &= status == 200
        worst_health = max(worst_health, ms)
        (status, _, body), ms = await timed(call(JSON_PATH, solve_body(None)))
        ok_replies &= verdict_json(status, body) == "answer"
        worst_solve = max(worst_solve, ms)
        await asyncio.sleep(0.1)
    still_open = sum(1 for r, _ in held if not r.at_eof())
    stop.set()
    for d in drips:
        d.cancel()
    for _, w in held + slow:
        w.close()
    ok = ok_replies and worst_health < 100 and worst_solve < 100 and alive(pid)
    row(f"{idle_count} idle + {slow_count} slow senders", ok,
        f"worst /health {worst_health:.1f} ms, worst solve {worst_solve:.1f} ms (of 10 each); "
        f"idle still open {still_open}")


async def get_health():
    reader, writer = await asyncio.open_connection(*API)
    try:
        writer.write(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                     % API[1])
        return await asyncio.wait_for(read_response(reader), 5)
    finally:
        writer.close()


async def dropped_case(pid, provider, count=200):
    """Streams dropped after half their fragments; each caller's upstream connection closes within
    1 s of that caller leaving."""
    left_at = {}

    async def one(n):
        reader, writer = await asyncio.open_connection(*API)
        writer.write(post(STREAM_PATH, solve_body("slow", n)))
        seen = b""
        while seen.count(ANSWER_WORD.encode()) < 20:
            data = await reader.read(65536)
            if not data:
                break
            seen += data
        writer.transport.abort()
        left_at[n] = time.monotonic()

    await asyncio.gather(*(one(n) for n in range(count)))
    await asyncio.sleep(1.5)
    upstream = {c["caller"]: c for c in provider.connections.values()
                if c["mark"] == "slow" and c["caller"] is not None}
    lags = [upstream[n]["closed"] - left_at[n] for n in left_at
            if n in upstream and upstream[n]["closed"] is not None]
    worst = max(lags) * 1000 if lags else float("nan")
    ok = len(upstream) == count and len(lags) == count and max(lags) <= 1 and alive(pid)
    row(f"{count} streams dropped half-way", ok,
        f"upstream connections {len(upstream)}, closed {len(lags)}; worst close {worst:.0f} ms "
        f"after its caller left")


def usage(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


async def soak(pid, path, total, judge, concurrency=32):
    """`total` solves over `concurrency` keep-alive connections; the count that failed."""
    failures = 0
    per = [total // concurrency + (1 if i < total % concurrency else 0) for i in range(concurrency)]
    body = solve_body(None)

    async def worker(n):
        nonlocal failures
        reader, writer = await asyncio.open_connection(*API)
        request = post(path, body)
        for _ in range(n):
            writer.write(request)
            status, headers, reply = await read_response(reader)
            if judge(status, reply) != "answer":
                failures += 1
            framed = "content-length" in headers or "transfer-encoding" in headers
            if headers.get("connection", "").lower() == "close" or not framed:
                writer.close()
                reader, writer = await asyncio.open_connection(*API)
        writer.close()

    await asyncio.gather(*(worker(n) for n in per))
    return failures


async def soak_case(pid, json_total, stream_total):
    rss0, fds0 = usage(pid)
    start = time.monotonic()
    json_failed = await soak(pid, JSON_PATH, json_total, verdict_json)
    json_s = time.monotonic() - start
    start = time.monotonic()
    stream_failed = await soak(pid, STREAM_PATH, stream_total, verdict_stream)
    stream_s = time.monotonic() - start
    await asyncio.sleep(2)
    rss1, fds1 = usage(pid)
    ok = (json_failed == 0 and stream_failed == 0 and abs(rss1 - rss0) <= 5 * 1024
          and abs(fds1 - fds0) <= 5 and alive(pid))
    row(f"soak {json_total} JSON + {stream_total} streamed", ok,
        f"failed {json_failed}+{stream_failed} ({json_s:.0f} s + {stream_s:.0f} s); "
        f"VmRSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MB; fds {fds0} -> {fds1}")


async def main():
    port_file, api_port, pid, scale = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        float(sys.argv[4])
    global API
    API = ("127.0.0.1", api_port)
    provider = Provider()
    server = await asyncio.start_server(provider.serve, "127.0.0.1", 0, limit=32 * 1024 * 1024,
                                        backlog=4096)
    with open(port_file, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    # The service is started by the caller once the provider listens; wait for it to answer.
    for _ in range(300):
        try:
            status, _, _ = await get_health()
            if status == 200:
                break
        except OSError:
            await asyncio.sleep(0.1)
    print(f"{'case':<34} {'':<5} what the caller received", flush=True)
    await provider_cases(pid)
    await stall_case(pid, provider)
    await crowd_case(pid)
    await dropped_case(pid, provider)
    # One warm-up round so the one-time openings (pool, allocator arenas) are in the "before".
    await soak(pid, JSON_PATH, 200, verdict_json)
    await soak(pid, STREAM_PATH, 200, verdict_stream)
    await soak_case(pid, int(100_000 * scale), int(10_000 * scale))
    print(f"{sum(rows)} passed, {len(rows) - sum(rows)} failed", flush=True)
    server.close()
    return 0 if all(rows) else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
