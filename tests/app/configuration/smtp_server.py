"""A small SMTP server for the mail suites: STARTTLS or TLS from the first byte, a login
required over TLS, one recipient refused; each message received is written to a folder.

Usage: smtp_server.py PORT starttls|tls CERT KEY USER PASSWORD OUTDIR
Prints READY when it listens; stops when its standard input closes.
"""
import os
import ssl
import sys
import uuid

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, mode, cert, key, user, password, outdir = sys.argv[1:8]


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse@"):
            return "550 5.1.1 No such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(outdir, uuid.uuid4().hex + ".eml")
        with open(name + ".part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(name + ".part", name)
        return "250 Message accepted"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
kwargs = dict(authenticator=authenticate, auth_require_tls=True)
if mode == "tls":
    controller = Controller(Handler(), hostname="127.0.0.1", port=int(port),
                            ssl_context=context, server_hostname="localhost", **kwargs)
else:
    controller = Controller(Handler(), hostname="127.0.0.1", port=int(port),
                            tls_context=context, require_starttls=True, **kwargs)
controller.start()
print("READY", flush=True)
sys.stdin.read()
controller.stop()
