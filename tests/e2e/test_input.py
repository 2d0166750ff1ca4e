"""Bad input never stops the host: each gets NONE, and PING still answers."""
import random
import subprocess
import unittest

from harness import host_command

MALFORMED_OIDS = [
    "", ".", "..", "1..3", ".1.3.", "1.3.x", " .1.3", ".1.3 ", "-1", ".1.-3", "+1",
    ".1.3.6.1.4.1.4294967296", ".99999999999999999999", "1,3,6", "\t", "\x7f\x01",
    "." + ".".join(["1"] * 129), "é.1",
]
UNKNOWN = ["GET", "getNext", "ping", "walk", "\x00", "set .1.3", "x" * 20000]


def requests():
    lines = []
    for oid in MALFORMED_OIDS:
        for command in ("get", "getnext"):
            lines += [command, oid]
        lines += ["set", oid, "integer 1"]
    for command in ("get", "getnext"):
        lines += [command, "." + "1" * 40000]
    lines += UNKNOWN * 40
    return lines


WORDS = ["get", "getnext", "set", "PING", "", ".1.3.6.1.4.1.572931.1000", ".1.3.6.1.4.1.572931",
         "integer 1", 'string "x"', 'octet "zz"', "objectid .1", "counter64 -1"]
FUZZ_SEED = 20261230


def random_input(rng, lines=3000):
    """Lines that are commands, near-commands, random bytes and overlong runs."""
    out = []
    for _ in range(lines):
        pick = rng.randrange(10)
        if pick < 4:
            out.append(rng.choice(WORDS).encode())
        elif pick < 6:
            word = bytearray(rng.choice(WORDS).encode() or b".")
            word[rng.randrange(len(word))] = rng.randrange(256)
            out.append(bytes(word))
        elif pick < 8:
            ids = (rng.choice((0, 1, 4294967295, 4294967296, rng.getrandbits(40)))
                   for _ in range(rng.randrange(140)))
            out.append(("." + ".".join(map(str, ids))).encode())
        elif pick < 9:
            out.append(bytes(rng.getrandbits(8) for _ in range(rng.randrange(200))))
        else:
            out.append(rng.choice((b"x", b"\r", b"\x00", b".1")) * rng.randrange(20000))
    return b"\n".join(out)


class MalformedInput(unittest.TestCase):
    def host(self, text):
        return subprocess.run(host_command("halvern.dll"), input=text.encode("utf-8", "surrogateescape"),
                              capture_output=True, timeout=120)

    def test_every_bad_request_gets_none_and_ping_still_answers(self):
        lines = requests()
        count = 2 * len(MALFORMED_OIDS) + len(MALFORMED_OIDS) + 2 + len(UNKNOWN) * 40
        self.assertGreater(count, 300)
        result = self.host("\n".join(lines) + "\nPING\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"\r", result.stdout)
        self.assertEqual(result.stdout.decode().splitlines(), ["NONE"] * count + ["PONG"])

    def test_a_good_request_after_bad_ones_is_answered(self):
        # Empty lines, as snmpd sends after each set, get no answer.
        result = self.host("getnext\n1.3.x\n\n\ngetnext\n.1.3.6.1.4.1.572931\n")
        self.assertEqual(result.stdout, b"NONE\n.1.3.6.1.4.1.572931.1000\ninteger\n23\n")

    def test_set_values_are_parsed_or_refused_as_wrong_type(self):
        # halvern refuses every set it is handed (not-writable), so only the
        # host's own parsing can answer wrong-type.
        good = ["integer -2147483648", 'string "a b"', 'octet "01 02 ff"', 'opaque "ff"',
                'objectid ".1.3"', "ipaddress 1.2.3.4", "counter 4294967295", "gauge 0",
                "unsigned 9", "timeticks 7", "counter64 18446744073709551615"]
        bad = ["bogus 1", "integer", "integer 2147483648", "integer 1x", 'octet "0"',
               "ipaddress 1.2.3", "ipaddress 1.2.3.256", "counter 4294967296",
               "counter64 18446744073709551616", 'objectid "1..3"']
        text = "".join(f"set\n.1.3.6.1.4.1.572931.1000\n{v}\n" for v in good + bad)
        result = self.host(text)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["not-writable"] * len(good) + ["wrong-type"] * len(bad))

    def test_random_input_never_stops_the_host(self):
        for seed in (FUZZ_SEED, random.randrange(1 << 32)):
            with self.subTest(seed=seed):
                print(f"fuzz: seed {seed}")
                # A pending request may take up to two PINGs as its arguments.
                text = random_input(random.Random(seed)) + b"\nPING\nPING\nPING\n"
                result = subprocess.run(host_command("halvern.dll"), input=text,
                                        capture_output=True, timeout=120)
                self.assertEqual(result.returncode, 0, f"seed {seed}: {result.stderr[-500:]}")
                self.assertTrue(result.stdout.endswith(b"PONG\n"), f"seed {seed}")

    def test_input_ending_mid_request_exits_cleanly(self):
        for text in ("get\n", "getnext", "set\n.1.3\n", "PING\nset\n.1.3.6.1.4.1.572931.1000"):
            with self.subTest(text=text):
                result = self.host(text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"PONG\n" if text.startswith("PING") else b"")


if __name__ == "__main__":
    unittest.main()
