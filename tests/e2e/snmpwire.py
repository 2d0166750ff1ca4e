"""A small SNMPv2c manager on a UDP socket: Get, GetNext and Set messages
in BER, and their responses. The load tests and the benchmark use it where
starting one net-snmp tool per request would cost more than the request."""
import socket

GET, GETNEXT, RESPONSE, SET = 0xA0, 0xA1, 0xA2, 0xA3
INTEGER, OCTETS, NULL, OID = 0x02, 0x04, 0x05, 0x06
IPADDRESS, COUNTER, GAUGE, TIMETICKS, OPAQUE, COUNTER64 = 0x40, 0x41, 0x42, 0x43, 0x44, 0x46
NO_SUCH_OBJECT, NO_SUCH_INSTANCE, END_OF_MIB_VIEW = 0x80, 0x81, 0x82


def _length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + _length(len(body)) + body


def integer(n):
    return tlv(INTEGER, n.to_bytes(max(1, (n + (n < 0)).bit_length() // 8 + 1), "big", signed=True))


def _subid(n):
    out = [n & 0x7F]
    while n > 0x7F:
        n >>= 7
        out.append(0x80 | (n & 0x7F))
    return bytes(reversed(out))


def oid(ids):
    ids = tuple(ids)
    return tlv(OID, bytes([40 * ids[0] + ids[1]]) + b"".join(_subid(i) for i in ids[2:]))


def parse_oid(text):
    return tuple(int(part) for part in text.strip(".").split("."))


def _read(data, at):
    """One TLV at data[at]: (tag, body, offset past it)."""
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        width = n & 0x7F
        n = int.from_bytes(data[at:at + width], "big")
        at += width
    return tag, data[at:at + n], at + n


def _items(body):
    at, out = 0, []
    while at < len(body):
        tag, value, at = _read(body, at)
        out.append((tag, value))
    return out


def _decode_oid(body):
    ids, n = [body[0] // 40, body[0] % 40], 0
    for byte in body[1:]:
        n = (n << 7) | (byte & 0x7F)
        if not byte & 0x80:
            ids.append(n)
            n = 0
    return tuple(ids)


def decode_value(tag, body):
    if tag == INTEGER:
        return int.from_bytes(body, "big", signed=True)
    if tag in (COUNTER, GAUGE, TIMETICKS, COUNTER64):
        return int.from_bytes(body, "big")
    if tag == OID:
        return _decode_oid(body)
    return bytes(body)


def message(pdu, request_id, bindings, community):
    """bindings: [(ids, encoded value or None for NULL)]."""
    varbinds = b"".join(tlv(0x30, oid(ids) + (value or tlv(NULL, b""))) for ids, value in bindings)
    body = integer(request_id) + integer(0) + integer(0) + tlv(0x30, varbinds)
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + tlv(pdu, body))


def parse_response(data):
    """(request id, error status, error index, [(ids, tag, value)])."""
    _, body, _ = _read(data, 0)
    (_, _), (_, _), (pdu, pdu_body) = _items(body)
    if pdu != RESPONSE:
        raise ValueError(f"not a response: {pdu:#x}")
    (_, rid), (_, status), (_, index), (_, varbinds) = _items(pdu_body)
    bindings = []
    for _, varbind in _items(varbinds):
        (_, name), (tag, value) = _items(varbind)
        bindings.append((_decode_oid(name), tag, decode_value(tag, value)))
    return (decode_value(INTEGER, rid), decode_value(INTEGER, status),
            decode_value(INTEGER, index), bindings)


class Manager:
    """One manager: its own socket, its own request ids, retries on silence."""

    def __init__(self, port, community="public", timeout=5.0, retries=2, first_id=1):
        self.address = ("127.0.0.1", port)
        self.community = community
        self.retries = retries
        self.next_id = first_id
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.settimeout(timeout)

    def request(self, pdu, bindings, community=None):
        self.next_id += 1
        data = message(pdu, self.next_id, bindings, community or self.community)
        for _ in range(self.retries + 1):
            self.socket.sendto(data, self.address)
            try:
                while True:
                    answer = parse_response(self.socket.recv(65535))
                    if answer[0] == self.next_id:
                        return answer[1:]
            except socket.timeout:
                continue
        raise TimeoutError(f"no answer from {self.address}")

    def close(self):
        self.socket.close()
