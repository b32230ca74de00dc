#!/usr/bin/env python3
"""A one-connection-at-a-time HTTPS server on the loopback for the update check's tests.

tls_version_server.py CERT KEY PAGE
Prints its port on the first line of standard output, then one line per event:
  "connection" when a client connects,
  "tls hello" when the client's first bytes are a TLS handshake record,
  "handshake failed: <reason>" when the handshake does not complete,
  "GET <path> <user agent>" for each request, answered with PAGE's bytes.
"""
import socket
import ssl
import sys


def say(text):
    print(text, flush=True)


def main():
    cert, key, page = sys.argv[1:4]
    with open(page, 'rb') as f:
        body = f.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(4)
    say(listener.getsockname()[1])
    while True:
        raw, _ = listener.accept()
        raw.settimeout(20)
        say('connection')
        try:
            first = raw.recv(3, socket.MSG_PEEK)
            if len(first) == 3 and first[0] == 0x16 and first[1] == 0x03:
                say('tls hello')
            tls = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            say('handshake failed: %s' % e)
            raw.close()
            continue
        try:
            request = b''
            while b'\r\n\r\n' not in request:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                request += chunk
            lines = request.decode('latin-1').split('\r\n')
            agent = ''
            for line in lines[1:]:
                if line.lower().startswith('user-agent:'):
                    agent = line.split(':', 1)[1].strip()
            say('GET %s %s' % (lines[0].split(' ')[1] if ' ' in lines[0] else '', agent))
            tls.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n'
                        b'Connection: close\r\n\r\n' % len(body) + body)
        except (ssl.SSLError, OSError) as e:
            say('request failed: %s' % e)
        finally:
            tls.close()


if __name__ == '__main__':
    main()
