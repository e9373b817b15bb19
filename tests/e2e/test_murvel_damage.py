"""Damaged archives: every command refuses them with "Header sum error"
and leaves the archive and its folder as they were."""
import unittest

import vekdata
from murvelcase import BANNER, MurvelTest, members


def damaged():
    good = vekdata.archive(members(), b"a comment")
    name_byte = bytearray(good)
    name_byte[16 + 2] ^= 0x01             # inside the first membername
    tail_byte = bytearray(good)
    tail_byte[16 + 5 + 4] ^= 0x80         # inside the first hdrtail
    second = len(members()[0])
    second_name = bytearray(good)
    second_name[second + 16] = ord("b")   # the second member's name
    last_cut = b"".join(members()[:2])[:-10]   # the last member with data ends early
    return {
        "membername": bytes(name_byte),
        "hdrtail": bytes(tail_byte),
        "second member": bytes(second_name),
        "truncated last member": last_cut,
        "header cut short": good[:second + 10],
        "no end marker": b"".join(members()),
        "empty file": b"",
    }


class Damage(MurvelTest):
    def test_every_command_refuses_damage(self):
        for what, data in damaged().items():
            for args in (["v", "arc"], ["s", "arc"], ["d", "arc"], ["a", "arc", "c.txt"]):
                with self.subTest(damage=what, command=args[0]):
                    self.put("ARC.VEK", data)
                    self.put("c.txt", b"new comment")
                    self.assertResult(self.murvel(*args), 255, BANNER,
                                      b"\nHeader sum error\n")
                    self.assertEqual(self.get("ARC.VEK"), data)
                    self.assertEqual(self.files(), ["ARC.VEK", "c.txt"])


if __name__ == "__main__":
    unittest.main()
