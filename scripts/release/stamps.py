"""Time stamps, judged as Windows and RFC 3161 judge them, at the stamp's
own date, before one is added: the answer grants a stamp; its signer has
the timeStamping extended key usage, critical and alone; it answers the
query sent (its nonce) for this signature (its imprint); its date (genTime)
is not ahead of this machine's clock, and falls within the validity of its
signer's certificate and chain and of the certificates that sign the
program, since Windows judges the signature at that date; its chain ends at
--tsa-root at that date. The servers of --timestamp are asked in turn, each
through stamp_relay.py, which keeps the query and the answer and says what
happened; a server whose stamp fails is named with the reason and passed
over."""
import hashlib
import os
import subprocess
import sys

from asn1crypto import cms, core, tsp

import processes
from release.certificates import Certificate, now, read_certificates
from release.common import duration, fail, joined, listed, openssl_date, printable, say
from release.inputs import openssl_reason
from release.signatures import extract_signature, osslsigncode_report, take_apart

# How far ahead of this machine's clock a stamp's date may be: clocks that
# keep time differ by seconds, not minutes.
SKEW = 300
STATUS_WORDS = {"rejection": "Rejected", "waiting": "Waiting",
                "revocation_warning": "Revocation warning",
                "revocation_notification": "Revoked"}
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stamp_relay.py")


class TimeStampResp(core.Sequence):
    """RFC 3161's TimeStampResp, whose token is OPTIONAL: a server that
    grants no stamp sends none, which asn1crypto's own form does not allow."""
    _fields = [("status", tsp.PKIStatusInfo),
               ("time_stamp_token", cms.ContentInfo, {"optional": True})]


class Stamp:
    """The stamp that holds: who gave it, its token (DER) and its date."""

    def __init__(self, url, token, moment):
        self.url, self.token, self.moment = url, token, moment


class Refused(Exception):
    """A server that gave no stamp that holds: the reason, and whether a
    stamp came (and was refused) or none did."""

    def __init__(self, reason, stamp_came):
        super().__init__(reason)
        self.reason, self.stamp_came = reason, stamp_came


def stamp_program(run, signed):
    """SIGNED with the time stamp of the first server whose stamp holds. A
    server that gives none costs no second signature, and a token no second
    login."""
    work, o = run.work, run.options
    unstamped = os.path.join(work, "unstamped.exe")
    os.rename(signed, unstamped)
    pem = os.path.join(work, "unstamped.pem")
    extract_signature(run, unstamped, pem)
    with open(pem, "rb") as file:
        value = take_apart(file.read(), "of the program")[0].value
    asked = []
    for number, url in enumerate(o.timestamps, 1):
        shown = printable(url)
        say(f"asking {shown} for a time stamp (for at most {o.timestamp_timeout} s)")
        folder = os.path.join(work, f"stamp-{number}")
        os.mkdir(folder)
        try:
            return ask_for_stamp(run, url, folder, value, unstamped, signed)
        except Refused as refused:
            if os.path.exists(signed):
                os.remove(signed)
            if refused.stamp_came:
                say(f"the time stamp from {shown} is refused: {refused.reason}")
                asked.append(f"{shown} (stamp refused: {refused.reason})")
            else:
                say(f"the time stamp server {shown} gave no time stamp: {refused.reason}")
                asked.append(f"{shown} ({refused.reason})")
    fail(f"no time stamp server gave a time stamp that holds: {joined(asked)}")


def last_report_line(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        lines = osslsigncode_report(file.read()).splitlines()
    return printable(lines[-1]) if lines else "no report"


def ask_for_stamp(run, url, folder, value, unstamped, signed):
    """osslsigncode adds to UNSTAMPED the stamp of URL, through the relay,
    as SIGNED; the stamp is judged against the query it answers and VALUE,
    the signature value it must stamp. Returns the Stamp, or raises
    Refused."""
    seconds = run.options.timestamp_timeout
    relay = run.start_job([sys.executable, RELAY, url, str(seconds), folder],
                          os.path.join(folder, "relay.log"))
    port_file = os.path.join(folder, "port")
    deadline = processes.Deadline(10)
    while not os.path.exists(port_file) and not processes.has_ended(relay) and not deadline.passed():
        run.signals.wait(0.02)
        run.signals.check()
    if not os.path.exists(port_file):
        run.end_job(relay)
        raise Refused(f"it could not be asked: {last_report_line(os.path.join(folder, 'relay.log'))}",
                      False)
    with open(port_file, encoding="ascii") as file:
        port = file.read().strip()
    # The relay bounds the server's time; this bounds osslsigncode's.
    log = os.path.join(folder, "osslsigncode.log")
    try:
        status = run.tool([run.osslsigncode, "add", "-ts", f"http://127.0.0.1:{port}/", "-h", "sha256",
                           "-in", unstamped, "-out", signed], log=log, timeout=seconds + 5)
    except subprocess.TimeoutExpired:
        status = None
    run.end_job(relay)
    outcome_file = os.path.join(folder, "outcome")
    if not os.path.exists(outcome_file):
        if status is None:
            raise Refused(f"no answer within {seconds} s", False)
        raise Refused(f"osslsigncode asked it nothing: {last_report_line(log)}", False)
    with open(outcome_file, "rb") as file:
        outcome = file.read().rstrip(b"\n")
    if outcome != b"answered":
        raise Refused(printable(outcome), False)
    token, moment = judge_answer(run, folder, value)
    if status != 0:
        raise Refused(f"osslsigncode could not add its stamp: {last_report_line(log)}", False)
    # What is shipped is the stamp judged.
    pem = os.path.join(folder, "stamped.pem")
    extract_signature(run, signed, pem, folder)
    with open(pem, "rb") as file:
        shipped = take_apart(file.read(), "of the stamped program")[0].token
    if shipped != token:
        fail(f"osslsigncode added to the signature another time stamp than the one {printable(url)} "
             "gave")
    return Stamp(url, token, moment)


def judge_answer(run, folder, value):
    """The relay's answer.tsr is a time stamp that holds for query.tsq and
    the signature value VALUE: returns its token (DER) and date, or raises
    Refused."""
    with open(os.path.join(folder, "answer.tsr"), "rb") as file:
        answer = file.read()
    try:
        response = TimeStampResp.load(answer, strict=True)
        status = response["status"]["status"].native
        said = response["status"]["status_string"].native or []
        token = response["time_stamp_token"]
        info = (None if isinstance(token, core.Void)
                else token["content"]["encap_content_info"]["content"].parsed)
    except (ValueError, TypeError, KeyError):
        raise Refused("its answer is no time stamp (no RFC 3161 reply)", False) from None
    if status not in ("granted", "granted_with_mods") or info is None:
        words = STATUS_WORDS.get(status, "Granted, with no stamp"
                                 if status in ("granted", "granted_with_mods") else f"status {status}")
        texts = [printable(text) for text in said]
        raise Refused(f"its answer is no time stamp: it says {words}"
                      + (f" ({joined(texts)})" if texts else ""), False)
    try:
        with open(os.path.join(folder, "query.tsq"), "rb") as file:
            query = tsp.TimeStampReq.load(file.read(), strict=True)
        asked = query["message_imprint"]
        query.native  # the whole query parses
    except (OSError, ValueError, TypeError, KeyError):
        raise Refused("osslsigncode sent no RFC 3161 query", False) from None
    digest = hashlib.new(asked["hash_algorithm"]["algorithm"].native, value).digest()
    if digest != asked["hashed_message"].native:
        fail("osslsigncode asked for a time stamp of other bytes than its signature")
    token_der = token.dump()
    for judge in (signer_refusal, binding_refusal, date_refusal, authority_refusal):
        reason = judge(run, folder, token_der, info, query)
        if reason:
            raise Refused(reason, True)
    if status == "granted_with_mods":
        raise Refused("its answer grants the stamp with modifications (grantedWithMods), which "
                      "osslsigncode adds to no signature: ask another server", True)
    return token_der, info["gen_time"].native


def signer_refusal(run, folder, token, _info, _query):
    """Why the signer of the stamp is not one that Windows and RFC 3161
    accept; None when it is."""
    token_file = os.path.join(folder, "token.der")
    signer_file = os.path.join(folder, "stamp-signer.pem")
    with open(token_file, "wb") as file:
        file.write(token)
    status, said = run.output(["openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in",
                               token_file, "-signer", signer_file, "-out", os.devnull])
    signers = read_certificates(signer_file) if status == 0 and os.path.exists(signer_file) else []
    if not signers:
        return ("its signature does not verify, or it carries no certificate of its signer "
                f"({openssl_reason(said)})")
    signer = signers[0]
    extended = signer.extended_key_usage()
    if extended == (["Time Stamping"], True):
        return None
    if extended is None:
        usage = "no extended key usage"
    else:
        usage = (f"the extended key usage {listed(extended[0])}, "
                 f"{'critical' if extended[1] else 'not critical'}")
    return (f"its signer, {signer.subject}, has {usage}: a time-stamp authority's must be Time "
            "Stamping alone and critical (RFC 3161), else Windows ignores the stamp")


def nonce_text(nonce):
    return "none" if nonce is None else f"0x{nonce:X}"


def binding_refusal(_run, _folder, _token, info, query):
    """Why the answer does not answer the query: another nonce, or another
    imprint; None when it does."""
    sent, got = query["nonce"].native, info["nonce"].native
    if sent is not None and got != sent:
        return (f"its nonce, {nonce_text(got)}, is not {nonce_text(sent)}, the one sent: it answers "
                "another query (RFC 3161 asks the client to check it)")
    if info["message_imprint"].dump() != query["message_imprint"].dump():
        return "it stamps other data than this signature: its imprint is not the one sent"
    return None


def stamp_chain(run, signer, token):
    """The stamp signer's chain, as far as the certificates it carries and
    --tsa-root go: signer first."""
    carried = [Certificate(choice.chosen.dump())
               for choice in cms.ContentInfo.load(token)["content"]["certificates"]
               if choice.name == "certificate"]
    pool = carried + (read_certificates(run.options.tsa_root) if run.options.tsa_root else [])
    path = [signer]
    while not path[-1].self_issued:
        issuer = next((candidate for candidate in pool
                       if candidate not in path and path[-1].issued_by(candidate)), None)
        if issuer is None:
            break
        path.append(issuer)
    return path


def validity_at(certificate, moment, whose):
    """Why CERTIFICATE does not hold at the stamp's date MOMENT; None when it
    does. WHOSE names it, with {name} for its subject."""
    named = whose.format(name=certificate.subject)
    if moment < certificate.not_before:
        return (f"{named} was not yet valid at its genTime, {openssl_date(moment)} (it is valid "
                f"from {openssl_date(certificate.not_before)})")
    if moment > certificate.not_after:
        return (f"{named} had expired at its genTime, {openssl_date(moment)} (it expired on "
                f"{openssl_date(certificate.not_after)})")
    return None


def date_refusal(run, folder, token, info, _query):
    """Why the stamp's date does not hold: ahead of this machine's clock,
    outside its signer's or its chain's validity, or outside that of the
    certificates that sign the program, which Windows then judges at that
    date; None when it holds."""
    moment = info["gen_time"].native
    clock = now()
    ahead = (moment - clock).total_seconds()
    if ahead > SKEW:
        return (f"it is dated {duration(ahead)} ahead of this machine's clock (its genTime is "
                f"{openssl_date(moment)}, the clock's time {openssl_date(clock)}; a stamp may be "
                f"{SKEW // 60} minutes ahead at most)")
    signer = read_certificates(os.path.join(folder, "stamp-signer.pem"))[0]
    for depth, certificate in enumerate(stamp_chain(run, signer, token)):
        reason = validity_at(certificate, moment, "its signer's certificate, {name}," if depth == 0
                             else "the certificate {name} of its signer's chain")
        if reason:
            return reason
    for certificate in run.chain.certificates:
        reason = validity_at(certificate, moment, "the certificate {name} that signs the program")
        if reason:
            return reason + ": Windows judges the signature at its stamp's date"
    return None


def authority_refusal(run, folder, _token, info, _query):
    """With --tsa-root, the stamp verifies against it at its own date; None
    when it does, or when there is no --tsa-root."""
    tsa_root = run.options.tsa_root
    if not tsa_root:
        return None
    moment = int(info["gen_time"].native.timestamp())
    status, said = run.output(["openssl", "ts", "-verify", "-queryfile",
                               os.path.join(folder, "query.tsq"), "-in",
                               os.path.join(folder, "answer.tsr"), "-CAfile", tsa_root,
                               "-attime", str(moment)])
    if status == 0:
        return None
    reason = next((printable(each.split("Verify error:", 1)[1]) for each in said.splitlines()
                   if "Verify error:" in each), None) or openssl_reason(said)
    return (f"it does not verify against {tsa_root} ({reason}): it comes from another authority, or "
            "it is damaged")
