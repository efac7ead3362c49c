"""DER, as much of it as the release's scripts read and write: an element's
place in a buffer, and an element made from its tag and content."""


class NotDer(ValueError):
    """Bytes that are no DER element where one was looked for."""


def element(data, at):
    """(tag, start of the content, end) of the DER element at offset at."""
    if at + 2 > len(data):
        raise NotDer("is cut short")
    tag, length, content = data[at], data[at + 1], at + 2
    if length == 0x80:
        raise NotDer("is not DER (an indefinite length)")
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[content:content + count], "big")
        content += count
    if content + length > len(data):
        raise NotDer("is cut short")
    return tag, content, content + length


def der(tag, content):
    """One DER element."""
    size = len(content)
    if size < 0x80:
        return bytes([tag, size]) + content
    length = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content
