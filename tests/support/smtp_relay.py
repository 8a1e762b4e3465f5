#!/usr/bin/python3
"""SMTP relay that the delivery tests send mail through.

    smtp_relay.py MODE ADDRESS PORT CERT KEY LOG

MODE  starttls  STARTTLS required; AUTH PLAIN offered only after it
      tls       TLS from the first byte; AUTH PLAIN offered at once
      plain     no TLS, no AUTH
      noauth    STARTTLS offered, AUTH never advertised (a client that sends
                its login anyway, or mails without it, shows up in the log)

Prints "ready" once listening. Appends one JSON object per line to LOG:
  {"event": "ehlo", "name", "tls"}
  {"event": "auth", "user", "success", "tls"}
  {"event": "rcpt", "address", "accepted"}
  {"event": "data", "ehlo", "tls", "user", "mail_from", "rcpt_to", "data_b64"}
data_b64 is the DATA section exactly as received after dot-unstuffing, so a
test sees every CR and LF the client sent.
"""
import base64
import json
import logging
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

from peer_log import Log

USER = b"relay-user"
PASSWORD = b"relay-pass"

# One line, well past the 512 bytes RFC 5321 promises a client, and not
# ASCII: a client must neither truncate it mid-character nor choke on it.
REFUSAL = ("550 5.1.1 Destinataire refusé — cette boîte n'existe pas ici, "
           "et le relais ne la connaîtra jamais : vérifiez l'adresse — "
           + "détail répété pour la longueur « é—ü » ; " * 14).rstrip()


def uses_tls(server, session):
    if session.ssl is not None:
        return True
    transport = server.transport
    return transport is not None and transport.get_extra_info("ssl_object") is not None


class Handler:
    def __init__(self, mode, log):
        self.mode = mode
        self.log = log

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.log.write({"event": "ehlo", "name": hostname, "tls": uses_tls(server, session)})
        if self.mode == "noauth":
            responses = [r for r in responses if not r[4:].upper().startswith("AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("nobody@"):
            self.log.write({"event": "rcpt", "address": address, "accepted": False})
            return REFUSAL.encode("utf-8")
        self.log.write({"event": "rcpt", "address": address, "accepted": True})
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        user = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            user = session.auth_data.login.decode("utf-8", "replace")
        self.log.write({
            "event": "data",
            "ehlo": session.host_name,
            "tls": uses_tls(server, session),
            "user": user,
            "mail_from": envelope.mail_from,
            "rcpt_to": list(envelope.rcpt_tos),
            "data_b64": base64.b64encode(envelope.original_content or b"").decode("ascii"),
        })
        return "250 2.0.0 queued"


def authenticator(log):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == USER and auth_data.password == PASSWORD)
        user = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else None
        log.write({"event": "auth", "user": user, "success": ok, "tls": uses_tls(server, session)})
        if ok:
            return AuthResult(success=True, auth_data=auth_data)
        # handled=False makes aiosmtpd answer 535 itself; with the default it
        # answers nothing and the client waits forever.
        return AuthResult(success=False, handled=False)
    return check


def main():
    if len(sys.argv) != 7:
        sys.exit("usage: smtp_relay.py starttls|tls|plain|noauth ADDRESS PORT CERT KEY LOG")
    mode, address, port, cert, key, logpath = sys.argv[1:]
    if mode not in ("starttls", "tls", "plain", "noauth"):
        sys.exit("unknown mode " + mode)
    # With implicit TLS there is no plaintext AUTH to warn about.
    warnings.filterwarnings("ignore", "Requiring AUTH while not requiring TLS")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    log = Log(logpath)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    kwargs = {"hostname": address, "port": int(port), "server_hostname": "relay.test"}
    if mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True, auth_required=True,
                      authenticator=authenticator(log), auth_exclude_mechanism=["LOGIN"])
    elif mode == "tls":
        kwargs.update(ssl_context=context, auth_require_tls=False, auth_required=True,
                      authenticator=authenticator(log), auth_exclude_mechanism=["LOGIN"])
    elif mode == "noauth":
        kwargs.update(tls_context=context, authenticator=authenticator(log),
                      auth_exclude_mechanism=["LOGIN"])
    controller = Controller(Handler(mode, log), **kwargs)
    controller.start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
