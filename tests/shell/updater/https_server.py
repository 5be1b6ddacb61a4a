"""A small HTTPS server for the updater's tests, on 127.0.0.1 only.

Usage: https_server.py ROOT CERTIFICATE KEY

Serves the files under ROOT and prints its port on the first line of standard
output once it listens. Beside a served path P, a file "P.redirect" answers
302 with its content as the location, and a file "P.stall" holds the answer
back for the number of seconds it contains; a file "P.unsized" makes the
answer leave out its length (the connection's end marks the body's).
"""

import functools
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        local = os.path.join(self.directory, self.path.split("?", 1)[0].lstrip("/"))
        if os.path.isfile(local + ".stall"):
            with open(local + ".stall") as stall:
                time.sleep(float(stall.read()))
        if os.path.isfile(local + ".redirect"):
            with open(local + ".redirect") as redirect:
                location = redirect.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if os.path.isfile(local + ".unsized"):
            with open(local, "rb") as body:
                content = body.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.wfile.write(content)
            self.close_connection = True
            return
        super().do_GET()

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (a refused certificate, a size cap, a
        # deadline) are part of the tests, not faults of the server.
        if not isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    root, certificate, key = sys.argv[1:4]
    server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
