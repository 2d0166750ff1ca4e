"""Several managers at once through snmpd: 10 000 mixed Get, GetNext and
Set requests, every answer checked against the objects the two agents hold,
and the host's memory steady once it has warmed up."""
import os
import random
import threading
import unittest

import snmpwire as w
from harness import HALVERN, TESTAGENT, SnmpdTestCase

ENTERPRISE = (1, 3, 6, 1, 4, 1, 572931)
WRITABLE = ENTERPRISE + (500, 1)
# What a writer may have left in the writable object; -7 is where it starts.
POOL = (-7, 0, 1, 2147483647, -2147483648)
OBJECTS = sorted([
    (WRITABLE, w.INTEGER, -7),
    (ENTERPRISE + (500, 2), w.OCTETS, b"hello"),
    (ENTERPRISE + (500, 3), w.OCTETS, b"\x00\x3f\xdd"),
    (ENTERPRISE + (1000,), w.INTEGER, 23),
    (ENTERPRISE + (2000, 1), w.OID, ENTERPRISE + (1000,)),
    (ENTERPRISE + (2000, 2), w.IPADDRESS, b"\x0a\x01\x02\x03"),
    (ENTERPRISE + (2000, 3), w.COUNTER, 4294967295),
    (ENTERPRISE + (2000, 4), w.GAUGE, 7),
    (ENTERPRISE + (2000, 5), w.TIMETICKS, 100),
    (ENTERPRISE + (2000, 6), w.COUNTER64, 2**64 - 1),
    (ENTERPRISE + (2000, 7), w.OPAQUE, b"\x01\x02"),
    (ENTERPRISE + (2000, 8), w.GAUGE, 9),
])
REGIONS = [ENTERPRISE + (n,) for n in (500, 1000, 2000)]
MANAGERS = 4
REQUESTS = 10000
WARM_UP = 1000
NOT_WRITABLE, WRONG_TYPE = 17, 7


def near_name(rng):
    """A name at, around or between the objects, where the decisions lie."""
    ids = rng.choice(OBJECTS)[0]
    pick = rng.randrange(6)
    if pick == 0:
        return ids
    if pick == 1:
        return ids[:rng.randrange(7, len(ids))]
    if pick == 2:
        return ids + (rng.choice((0, 1, 4294967295)),)
    if pick == 3:
        return ids[:-1] + (max(0, ids[-1] + rng.choice((-1, 1))),)
    if pick == 4:
        return ENTERPRISE + (rng.choice((0, 499, 501, 1999, 2001, 4294967295)),)
    return (1, 3, 6, 1, 4, 1, rng.choice((572930, 572931, 572932)))


def value_right(ids, tag, value):
    for name, want_tag, want in OBJECTS:
        if name == ids:
            return tag == want_tag and (value in POOL if name == WRITABLE else value == want)
    return False


def check_getnext(name, answer):
    status, _, bindings = answer
    (ids, tag, value), = bindings
    after = [o for o in OBJECTS if o[0] > name]
    if status != 0:
        return False
    if name < ENTERPRISE:
        return ids > name   # snmpd's own objects may lie in between
    if after:
        return ids == after[0][0] and value_right(ids, tag, value)
    # Past the last object snmpd goes on to what lies beyond the subtree.
    return ids > name and ids[:7] != ENTERPRISE


def check_get(name, answer):
    status, _, bindings = answer
    (ids, tag, value), = bindings
    if status != 0 or ids != name:
        return False
    if not any(name[:8] == region for region in REGIONS):
        return tag == w.NO_SUCH_OBJECT
    # halvern answers GetNext only, so its object is no instance to a Get.
    if name != ENTERPRISE + (1000,) and any(o[0] == name for o in OBJECTS):
        return value_right(ids, tag, value)
    return tag == w.NO_SUCH_INSTANCE


def one_request(manager, rng):
    """Sends one random request; returns a description if its answer is wrong."""
    kind = rng.randrange(10)
    if kind < 5:
        name = near_name(rng)
        answer = manager.request(w.GETNEXT, [(name, None)])
        right = check_getnext(name, answer)
    elif kind < 8:
        name = near_name(rng)
        answer = manager.request(w.GET, [(name, None)])
        right = check_get(name, answer)
    else:
        number = rng.choice(POOL)
        if kind == 8:
            name, value, want = WRITABLE, w.integer(number), (0, 0)
        elif rng.randrange(2):
            name, value, want = WRITABLE, w.tlv(w.OCTETS, b"x"), (WRONG_TYPE, 1)
        else:
            name, value, want = ENTERPRISE + (1000,), w.integer(number), (NOT_WRITABLE, 1)
        answer = manager.request(w.SET, [(name, value)], community="private")
        right = answer[:2] == want and (want[0] or answer[2] == [(name, w.INTEGER, number)])
    return None if right else (kind, name, answer)


def resident_kib(pids):
    """The resident memory of the processes, together."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return total


class ConcurrentManagers(SnmpdTestCase):
    agents = ("halvern.dll", "testagent.dll")
    ready = (HALVERN,) + TESTAGENT
    read_write = True

    def run_managers(self, total, seed):
        wrong, errors = [], []

        def manager(number):
            rng = random.Random(seed * 100 + number)
            client = w.Manager(self.snmpd.port, first_id=number << 24)
            try:
                for _ in range(total // MANAGERS):
                    fault = one_request(client, rng)
                    if fault:
                        wrong.append(fault)
            except Exception as e:  # reported by the test, not lost in the thread
                errors.append(e)
            finally:
                client.close()

        threads = [threading.Thread(target=manager, args=(n,)) for n in range(MANAGERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(wrong[:5], [], f"{len(wrong)} wrong answers")

    def test_every_answer_is_right_and_memory_stays_level(self):
        # HALVERN_LOAD_SEED replays a run.
        seed = int(os.environ.get("HALVERN_LOAD_SEED") or random.randrange(1 << 30))
        print(f"load: {MANAGERS} managers, {REQUESTS} requests, seed {seed}")
        self.run_managers(WARM_UP, seed)
        # The supervisor and its workers, the same ones throughout: none may fail.
        pids = self.snmpd.host_pids()
        warm = resident_kib(pids)
        self.run_managers(REQUESTS, seed + 1)
        after = resident_kib(pids)
        print(f"load: host resident {warm} KiB after warm-up, {after} KiB after the run"
              f" ({len(pids)} processes)")
        self.assertEqual(self.snmpd.host_pids(), pids, "a worker was started again")
        self.assertIsNone(self.snmpd.host.poll(), "the host exited")
        self.assertLessEqual(after, warm * 1.10)


if __name__ == "__main__":
    unittest.main()
