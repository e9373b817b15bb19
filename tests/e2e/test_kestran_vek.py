"""kestran splits VEK archives: every volume holds its planned members byte
for byte and a closing zero byte, never the source's comment, and murvel
reads every volume as a sound archive."""
import os
import unittest

import harness
import vekdata


def sample_members(n=12):
    return [vekdata.member(b"FILE%02d.BIN" % i, vekdata.sample_data(700 + 911 * (i % 5), i),
                           method=b"-lh5-" if i % 2 else b"-lh0-") for i in range(n)]


class KestranVek(harness.TempDirTest):
    def kestran(self, *args, cwd=None):
        return harness.run([harness.KESTRAN, *args], cwd or self.dir)

    def volumes(self, folder, prefix):
        names = sorted((f for f in os.listdir(folder) if f.startswith(prefix)
                        and f[len(prefix):-4].isdigit()), key=lambda f: int(f[len(prefix):-4]))
        return [harness.read(os.path.join(folder, f)) for f in names]

    def check_volumes(self, source, vols, limit, check_sum=True):
        """Every member of source is in exactly one volume, unchanged; each
        volume is members + end marker, within the limit."""
        src_members, _ = vekdata.walk(source, check_sum)
        want = sorted(source[o:o + n] for o, n in src_members)
        got = []
        for vol in vols:
            self.assertLessEqual(len(vol), limit)
            ms, end = vekdata.walk(vol, check_sum)
            self.assertEqual(end, len(vol), "a volume holds no comment")
            got += [vol[o:o + n] for o, n in ms]
        self.assertEqual(sorted(got), want)

    def test_split_with_and_without_comment_is_the_same(self):
        ms = sample_members()
        results = {}
        for label, comment in (("plain", b""), ("commented", b"an archive comment\n" * 30)):
            folder = self.path(label)
            os.mkdir(folder)
            source = vekdata.archive(ms, comment)
            harness.write(os.path.join(folder, "ARC.VEK"), source)
            r = self.kestran("arc.vek", "9000", cwd=folder)
            self.assertEqual((r.status, r.err), (0, b""), r)
            vols = self.volumes(folder, "ARC")
            self.assertGreater(len(vols), 1)
            self.check_volumes(source, vols, 9000)
            results[label] = (r.out, vols)
        self.assertEqual(results["plain"], results["commented"])

    def test_murvel_reads_every_volume(self):
        if not harness.MURVEL:
            raise AssertionError("MURVEL is not set")
        harness.write(self.path("ARC.VEK"), vekdata.archive(sample_members(), b"comment"))
        self.assertEqual(self.kestran("ARC.VEK", "9000").status, 0)
        vols = [f for f in sorted(os.listdir(self.dir)) if f != "ARC.VEK"]
        self.assertTrue(vols)
        for v in vols:
            r = harness.run([harness.MURVEL, "v", v], self.dir)
            self.assertEqual((r.status, r.err),
                             (255, b"\nNo comments are appended to archive %s\n" % v.encode()))

    def test_wrong_hdrsum_is_still_catalogued(self):
        ms = sample_members(6)
        bad = bytearray(ms[3])
        bad[1] ^= 0x55
        ms[3] = bytes(bad)
        source = vekdata.archive(ms)
        harness.write(self.path("ARC.VEK"), source)
        r = self.kestran("ARC.VEK", "6000")
        self.assertEqual(r.status, 0, r)
        vols = self.volumes(self.dir, "ARC")
        self.assertEqual(sum(v.count(bytes(bad)) for v in vols), 1)
        self.check_volumes(source, vols, 6000, check_sum=False)

    def test_method_id_not_starting_with_lh_is_refused(self):
        """The method is checked right after hdrlen and hdrsum, before the
        rest of the header: a header cut short after a bad method reports
        the method, one with a good method reports the cut."""
        method = b"!strncmp(temp,\"-lh\",3)"
        cut = b"fread(header,1,n,fp)==n"
        cases = [
            # (method id, bytes of the odd member kept (None: all), check)
            (b"-lz5-", None, method),
            (b"-LH5-", None, method),
            (b"xlh5-", None, method),
            (b"-lz5-", 2, method),    # hdrlen and hdrsum only
            (b"-lz5-", 4, method),    # "-l" of the method
            (b"-lz5-", 7, method),    # the whole method
            (b"-lz5-", 20, method),   # into the name
            (b"-lh5-", 3, method),    # "-" alone is no "-lh"
            (b"-lh5-", 5, cut),       # "-lh" passes
            (b"-lh5-", 20, cut),
        ]
        for method_id, kept, expression in cases:
            with self.subTest(method=method_id, kept=kept):
                ms = sample_members(4)
                odd = vekdata.member(b"ODD.BIN", b"x" * 50, method=method_id)
                if kept is None:
                    source = vekdata.archive(ms[:2] + [odd] + ms[2:])
                else:
                    source = b"".join(ms) + odd[:kept]
                harness.write(self.path("ARC.VEK"), source)
                r = self.kestran("ARC.VEK", "5000")
                self.assertEqual(r.status, 255)
                self.assertTrue(r.err.startswith(
                    b"\nError ->  " + expression + b"\nVEK file has problems\n"), r)
                self.assertEqual(sorted(os.listdir(self.dir)), ["ARC.VEK"])

    def test_member_limit(self):
        for n, ok in ((3999, True), (4000, False)):
            with self.subTest(members=n):
                ms = [vekdata.member(b"%d" % i, b"d") for i in range(n)]
                source = vekdata.archive(ms)
                harness.write(self.path("ARC.VEK"), source)
                r = self.kestran("ARC.VEK", "60000")
                if ok:
                    self.assertEqual(r.status, 0, r)
                    self.check_volumes(source, self.volumes(self.dir, "ARC"), 60000)
                    for f in os.listdir(self.dir):
                        if f != "ARC.VEK":
                            os.remove(self.path(f))
                else:
                    self.assertEqual(r.status, 255)
                    self.assertTrue(r.err.startswith(
                        b"\nError ->  count<MAX_SUB_FILES\nSorry - Too many files in VEK\n"), r)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["ARC.VEK"])

    def test_worked_example_only_contains_one_file(self):
        harness.write(self.path("ARC.VEK"), vekdata.archive([vekdata.worked_example()], b"c"))
        r = self.kestran("ARC.VEK", "1000")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.out.endswith(b"ARC.VEK only contains one file!\n"
                                       b"File cannot be sized!  Use a physical file splitting "
                                       b"utility\n"), r)

    def test_archive_without_end_marker_splits_what_it_has(self):
        ms = sample_members(5)
        harness.write(self.path("ARC.VEK"), b"".join(ms))
        r = self.kestran("ARC.VEK", "6000")
        self.assertEqual(r.status, 0, r)
        self.check_volumes(vekdata.archive(ms), self.volumes(self.dir, "ARC"), 6000)


if __name__ == "__main__":
    unittest.main()
