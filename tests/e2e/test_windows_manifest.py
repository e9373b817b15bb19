"""The application manifest in kestran.exe and murvel.exe, as the system
reads it when it starts them: resource 1 of type RT_MANIFEST, which says
that paths longer than MAX_PATH are taken (longPathAware) and which
Windows versions the programs are made for."""
import os
import struct
import unittest
import xml.etree.ElementTree as ET

import harness
from harness import read

BUILD_DIR = os.environ.get("BUILD_DIR", "")
RT_MANIFEST = 24
# Windows 8, 8.1, and 10 and 11.
SUPPORTED_OS = {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resource(image, kind, ident):
    """The bytes of resource `ident` of type `kind` (its first language) in
    the PE file `image`; None when there is none."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise AssertionError("no PE file")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_size == 0:
        return None

    def offset(rva):
        table = optional + optional_size
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + max(size, 1):
                return raw + rva - address
        raise AssertionError(f"RVA {rva:#x} in no section")
    base = offset(rsrc_rva)

    def entries(at):
        named, numbered = struct.unpack_from("<HH", image, base + at + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + at + 16 + 8 * i)
            yield name, target

    def find(at, wanted):
        for name, target in entries(at):
            if not name & 0x80000000 and name == wanted:
                return target
        return None
    names = find(0, kind)
    if names is None or not names & 0x80000000:
        return None
    languages = find(names & 0x7FFFFFFF, ident)
    if languages is None or not languages & 0x80000000:
        return None
    _, leaf = next(entries(languages & 0x7FFFFFFF))
    data_rva, data_size = struct.unpack_from("<II", image, base + leaf)
    start = offset(data_rva)
    return image[start:start + data_size]


@unittest.skipUnless(harness.WINDOWS, "the manifest is the Windows build's")
class Manifest(unittest.TestCase):
    def test_each_program_takes_long_paths_and_names_its_systems(self):
        for program in ("kestran", "murvel"):
            with self.subTest(program):
                data = resource(read(os.path.join(BUILD_DIR, program + ".exe")), RT_MANIFEST, 1)
                self.assertIsNotNone(data, "no manifest")
                root = ET.fromstring(data)
                aware = [e.text for e in root.iter(WINDOWS_SETTINGS + "longPathAware")]
                self.assertEqual(aware, ["true"])
                systems = {e.get("Id") for e in root.iter(
                    "{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
                self.assertEqual(systems, SUPPORTED_OS)
                levels = [e.get("level") for e in root.iter(
                    "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
                self.assertEqual(levels, ["asInvoker"])


if __name__ == "__main__":
    unittest.main()
