#!/usr/bin/env python3
"""What large request bodies cost a running API service in memory: a fake provider on loopback
(the one the service is configured with) that reads each model request whole, checks that the
image arrived intact and answers at once, and the callers, which send valid bodies of a given size
(an OCR and a solve request, each with a base64 data-URL image; the OCR request once more
with every slash escaped) one at a time and four at once.

    large_bodies.py <provider port file> <api port> <brisel pid> <body MiB>

Prints per route and phase the peak resident memory over the idle baseline (VmHWM, reset before
each phase through /proc/<pid>/clear_refs), that peak as a multiple of the bodies in flight, and
the resident memory over the baseline once the phase's requests have finished.
"""

import asyncio
import base64
import json
import os
import sys

ANSWER = "答案"
MIME = "image/png"
ROUNDS = 3          # requests one after the other in the "one at a time" phase
TOGETHER = 4        # requests in flight in the "at once" phase
SETTLE_SECONDS = 1  # after a phase, before its resident memory is read


def completion():
    return json.dumps({"id": "l", "object": "chat.completion", "choices": [
        {"index": 0, "message": {"role": "assistant", "content": ANSWER},
         "finish_reason": "stop"}]}, ensure_ascii=False).encode()


class Provider:
    """Answers every chat request; counts the requests whose image was not the one sent."""

    def __init__(self, image_url):
        self.image_url = b'"url":"' + image_url + b'"'
        self.broken = 0

    async def serve(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                body = await reader.readexactly(length)
                if len(body) > len(self.image_url) and self.image_url not in body:
                    self.broken += 1
                del body
                reply = completion()
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(reply) + reply)
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.CancelledError):
            pass
        finally:
            writer.close()


def image_payload(body_bytes, envelope):
    """Base64 of random bytes, sized so that a body with `envelope` bytes around it is
    `body_bytes` long."""
    room = (body_bytes - envelope) // 4 * 3
    return base64.b64encode(os.urandom(room))


def requests(body_bytes):
    """(route name, path, body) of each large request, and the image URL they carry."""
    prefix = b"data:" + MIME.encode() + b";base64,"
    ocr = b'{"image_data":"%s"}'
    solve = json.dumps({"discipline": "shuxue", "topic": "看图解题", "topic_type": "计算题",
                        "image_data": "%s"}, ensure_ascii=False).encode()
    payload = image_payload(body_bytes, max(len(ocr), len(solve)) - 2 + len(prefix))
    url = prefix + payload
    # Some JSON writers escape every slash, and base64 has one in 64 characters.
    escaped = url.replace(b"/", b"\\/")
    return [("ocr", "/api/llm/ocr", ocr.replace(b"%s", url)),
            ("ocr \\/", "/api/llm/ocr", ocr.replace(b"%s", escaped)),
            ("solve", "/api/llm/run/topic_answer", solve.replace(b"%s", url))], url


async def call(port, path, body, method=b"POST"):
    """(status, body) of one request over a fresh connection."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        head = (b"%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                b"Content-Length: %d\r\nConnection: close\r\n\r\n")
        writer.write(head % (method, path.encode(), port, len(body)))
        writer.write(body)
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        return int(head.split()[1]), await reader.read()
    finally:
        writer.close()


def memory(pid):
    """(VmRSS, VmHWM) in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


async def phase(pid, port, path, body, together, rounds):
    """(peak over baseline, resident after) in KiB, and the count of failed calls."""
    reset_peak(pid)
    failed = 0
    for _ in range(rounds):
        replies = await asyncio.gather(*(call(port, path, body) for _ in range(together)))
        failed += sum(1 for status, text in replies
                      if status != 200 or ANSWER.encode() not in text)
    await asyncio.sleep(SETTLE_SECONDS)
    rss, peak = memory(pid)
    return peak, rss, failed


async def wait_for_service(port):
    for _ in range(300):
        try:
            status, _ = await call(port, "/health", b"", b"GET")
            if status == 200:
                return
        except OSError:
            await asyncio.sleep(0.1)
    raise SystemExit("the service does not answer")


async def main():
    port_file, api_port, pid, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        float(sys.argv[4])
    body_bytes = int(mib * 1024 * 1024)
    cases, url = requests(body_bytes)
    provider = Provider(url)
    server = await asyncio.start_server(provider.serve, "127.0.0.1", 0, limit=64 * 1024)
    with open(port_file, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    await wait_for_service(api_port)
    # Small calls first, so that the one-time openings (pool, arenas) are in the baseline.
    small_cases, _ = requests(4096)
    for _, path, body in small_cases:
        await call(api_port, path, body)
    baseline, _ = memory(pid)
    print(f"body {len(cases[0][2]) / 2**20:.1f} MiB; idle resident {baseline / 1024:.1f} MB")
    print(f"{'route':<8} {'phase':<16} {'peak over idle':>15} {'x bodies':>9} "
          f"{'resident after':>15}  failed")
    failures = 0
    for name, path, body in cases:
        size_mb = len(body) / 2**20
        for label, together, rounds in (("one at a time", 1, ROUNDS),
                                        (f"{TOGETHER} at once", TOGETHER, 1)):
            peak, rss, failed = await phase(pid, api_port, path, body, together, rounds)
            failures += failed
            over = (peak - baseline) / 1024
            print(f"{name:<8} {label:<16} {over:>12.0f} MB {over / (size_mb * together):>8.2f}x "
                  f"{(rss - baseline) / 1024:>+12.1f} MB  {failed}", flush=True)
    print(f"images broken on the way to the provider: {provider.broken}")
    server.close()
    return 0 if failures == 0 and provider.broken == 0 else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
