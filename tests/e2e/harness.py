"""Running the programs as a user would, for the end-to-end tests.

Every run starts in a new session, so the program has no controlling
terminal and its console text goes to standard error; run_pty gives it a
pseudo-terminal as its controlling terminal and standard streams instead.
"""
import hashlib
import os
import platform
import pty
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

KESTRAN = os.environ.get("KESTRAN", "")
MURVEL = os.environ.get("MURVEL", "")
TEST_DATA = os.environ.get("TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
# The programs are the Windows build, run through wine by the wrapper that
# KESTRAN and MURVEL name.
WINDOWS = os.environ.get("KESTRAN_TARGET") == "windows"
# The programs are another architecture's, run under an emulator
# (qemu-user) by the wrapper that KESTRAN and MURVEL name: the emulator's
# command, to run other copies of them (an installed one, say), and the
# architecture they are built for.
EMULATOR = shlex.split(os.environ.get("KESTRAN_EMULATOR", ""))
EMULATED = bool(EMULATOR)
MACHINE = os.environ.get("KESTRAN_MACHINE") or platform.machine()
# The programs are linked statically (the tarball for any Linux).
STATIC = os.environ.get("KESTRAN_STATIC") == "1"


def _skipping(where, label):
    """The decorator, the ender of a running test and the case filter of
    one kind of run that some tests cannot have (`where` is true in it):
    each skip is printed as "skipped LABEL: TEST: REASON" on standard error
    too, so a run's log shows what it left out."""
    import sys

    def skip(test_id, reason):
        """Ends the running test as skipped, with its reason."""
        print(f"skipped {label}: {test_id}: {reason}", file=sys.stderr)
        raise unittest.SkipTest(f"not {label}: " + reason)

    def only(reason):
        """Skips a test (or a class of them) in such a run."""
        def decorate(test):
            if not where:
                return test
            if isinstance(test, type):
                for name in dir(test):
                    if name.startswith("test"):
                        setattr(test, name, decorate(getattr(test, name)))
                return test

            def skipped(self, *args, **kwargs):
                skip(self.id(), reason)
            skipped.__name__ = test.__name__
            skipped.__doc__ = test.__doc__
            return skipped
        return decorate

    def case(test, reason):
        """For one case of a table, or one check of a test: true unless in
        such a run; then false, with `reason` printed as for a skipped
        test, so the caller leaves that case out and goes on."""
        if not where:
            return True
        print(f"skipped {label}: {test.id()}: {reason}", file=sys.stderr)
        return False

    return only, skip, case


# The Windows build (`reason`: what a Windows program cannot have), and a
# build run under an emulator (what the emulator cannot give).
posix_only, skip_on_windows, posix_case = _skipping(WINDOWS, "on Windows")
native_only, skip_emulated, native_case = _skipping(EMULATED, "under qemu-user")


# What qemu-user itself writes when the program it runs ends by a signal
# that dumps core (after the program's own handler has run).
EMULATOR_CORE_NOTE = re.compile(rb"qemu: uncaught target signal \d+ \([^)\n]*\) - core dumped\r?\n$")


def without_emulator_note(data):
    """`data` (what a terminal or standard error received) without the
    emulator's note at its end, on an emulated build."""
    return EMULATOR_CORE_NOTE.sub(b"", data) if EMULATED else data


FIFO_REASON = ("a FIFO cannot exist on Windows (and wine's server, opening one, waits "
               "for a writer, so every program of its folder hangs)")
MODE_REASON = "POSIX modes and owners: a Windows file has none"
LINK_REASON = ("wine limit: wine 8 shows a symbolic link of this system as the file it "
               "leads to, never as a reparse point, so a link cannot be told from its target")
FSIZE_REASON = ("a file size limit (RLIMIT_FSIZE) is POSIX's: Windows has none, and under "
                "wine the limit ends the program by SIGXFSZ")
SIGNAL_REASON = "Windows has no such signal: wine passes on only SIGINT, as Ctrl-C"
NAME_REASON = ("a name with a control character, or bytes that are no UTF-8 text, cannot "
               "exist on Windows (its names are UTF-16 text without control characters)")


def windows_name(name):
    """Whether a name (bytes or str) can exist on Windows."""
    if isinstance(name, str):
        name = os.fsencode(name)
    try:
        name.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return all(b >= 0x20 for b in name)


HOOK_REASON = ("replaces calls of this system's C library through a preloaded library "
               "(LD_PRELOAD); a Windows program makes none")


STATIC_HOOK_REASON = ("a statically linked program loads no library, so a preloaded one "
                      "(LD_PRELOAD) cannot replace its calls")


def open_hook():
    """The preloaded library of the tests of races on names (OPEN_HOOK); on
    the Windows build and the static one the running test (or case) is
    skipped, with the reason."""
    if WINDOWS:
        skip_on_windows(_running_test_id(), HOOK_REASON)
    if STATIC:
        import sys
        test_id = _running_test_id()
        print(f"skipped in the static build: {test_id}: {STATIC_HOOK_REASON}", file=sys.stderr)
        raise unittest.SkipTest("not in the static build: " + STATIC_HOOK_REASON)
    hook = os.environ.get("OPEN_HOOK", "")
    if not hook:
        raise AssertionError("OPEN_HOOK is not set")
    return hook


def _running_test_id():
    """The id of the test case whose method called in here."""
    import inspect
    for frame in inspect.stack():
        case = frame.frame.f_locals.get("self")
        if isinstance(case, unittest.TestCase):
            return case.id()
    return "?"


# What kestran writes when a check fails: the console's last line, and its
# cursor commands on a terminal.
ABNORMAL = b"ABNORMAL TERMINATION\r\n"
HIDE = b"\x1b[?25l"
SHOW = b"\x1b[?25h\x1b[0 q"


def check_report(expression, message, error):
    """kestran's report of a failed check, on standard error."""
    return (b"\nError ->  " + expression + b"\n" + message + b"error: " + error + b"\n" +
            ABNORMAL)


def random_bytes(n, seed):
    """n bytes that differ for every seed, the same on every run."""
    out = bytearray()
    block = hashlib.sha256(str(seed).encode()).digest()
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:n])


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out!r}, err={self.err!r})"


def run(args, cwd, stdin=b"", env=None, timeout=120):
    """Runs args in cwd without a controlling terminal; stdin is bytes."""
    p = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, start_new_session=True,
                       env=env, timeout=timeout)
    return Result(p.returncode, p.stdout, p.stderr)


def run_pty(args, cwd, keys=b"", env=None, timeout=60, prompt=None, columns=None):
    """Runs args on a pseudo-terminal (its controlling terminal and all three
    standard streams).  Each byte string in `keys` (a list, or one bytes
    value sent whole) is typed once the program waits for it: when the text
    `prompt` has appeared once more in the transcript (once for the first
    key, twice for the second, ...) and the terminal's echo is off, as it is
    while the program reads a key.  A key given as (bytes, width) is typed
    right after the terminal is made `width` columns wide.  The terminal is
    `columns` wide from the start (24 rows); without it, it reports no size
    (0 columns).  Returns (status, transcript bytes)."""
    if WINDOWS:
        skip_on_windows(_running_test_id(), "a Windows console is no pseudo-terminal")
    if isinstance(keys, bytes):
        keys = [keys] if keys else []
    if keys and not prompt:
        raise ValueError("keys are typed at a prompt: give its text")
    pid, fd = pty.fork()
    if pid == 0:
        try:
            # The signals Python ignores for itself go back to their
            # default actions, as a shell would start the program.
            import signal
            for sig in (signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(sig, signal.SIG_DFL)
            if columns is not None:
                set_width(0, columns)
            os.chdir(cwd)
            e = dict(os.environ if env is None else env)
            e.setdefault("LANG", "C")
            os.execve(args[0], args, e)
        finally:
            os._exit(127)
    out = bytearray()
    deadline = time.time() + timeout
    pending = list(keys)
    typed = 0
    status = None
    while True:
        now = time.time()
        if now > deadline:
            os.kill(pid, 9)
            raise AssertionError(f"timed out; transcript so far: {bytes(out)!r}")
        if pending and out.count(prompt) > typed and not echoing(fd):
            key = pending.pop(0)
            if isinstance(key, tuple):
                key, width = key
                set_width(fd, width)
            os.write(fd, key)
            typed += 1
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if data:
                out += data
                continue
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            # drain what is left
            while True:
                r, _, _ = select.select([fd], [], [], 0.05)
                if not r:
                    break
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                out += data
            status = os.waitstatus_to_exitcode(st)
            break
    os.close(fd)
    return status, bytes(out)


def set_width(fd, columns, rows=24):
    """Makes the terminal of `fd` (either side of a pseudo-terminal)
    `columns` wide; its foreground process gets SIGWINCH."""
    import fcntl
    import struct
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def echoing(fd):
    """Whether the terminal of the pseudo-terminal master `fd` echoes input
    (true too once it is gone)."""
    try:
        return bool(termios.tcgetattr(fd)[3] & termios.ECHO)
    except termios.error:
        return True


def need(*tools):
    """Fails (never skips) when a tool the tests rely on is missing."""
    for t in tools:
        if shutil.which(t) is None:
            raise AssertionError(f"{t} is not installed: run scripts/install-deps")


def listing(top):
    """Every file under top, relative to it, sorted."""
    out = []
    for root, _, files in os.walk(top):
        for f in files:
            out.append(os.path.relpath(os.path.join(root, f), top))
    return sorted(out)


def limit_file_size(n):
    """A preexec_fn: files may grow to n bytes, and going past that is a
    failed write (SIGXFSZ ignored), not the end of the process.  The
    Windows build skips the running test (or case)."""
    if WINDOWS:
        skip_on_windows(_running_test_id(), FSIZE_REASON)
    import resource
    import signal

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))
    return apply


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


FOLDER = None  # in a layout: a folder of that name


def lay_out(folder, entries, put=write):
    """Empties `folder`, then makes each entry of `entries` (name: bytes,
    or FOLDER) in it; `put(path, data)` writes a file."""
    shutil.rmtree(folder)
    os.mkdir(folder)
    for name, data in entries.items():
        if data is FOLDER:
            os.mkdir(os.path.join(folder, name))
        else:
            put(os.path.join(folder, name), data)


class TempDirTest(unittest.TestCase):
    """A test case with a fresh scratch folder in self.dir."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kestran-test-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)


def _cell_width(ch):
    """Columns a terminal gives one character: 2 for wide (East Asian wide
    or full-width), 0 for combining and format characters (but the soft
    hyphen, which terminals show in a column), else 1."""
    import unicodedata
    if ch == "\u00ad":
        return 1
    if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def _escape_end(text, i):
    """Index just past the escape sequence starting at text[i] (ESC), and
    its final character for a CSI sequence ("" for others)."""
    if i + 1 >= len(text):
        return len(text), ""
    kind = text[i + 1]
    if kind == "[":
        j = i + 2
        while j < len(text) and "\x20" <= text[j] <= "\x3f":   # parameters, intermediates
            j += 1
        return (j + 1, text[j]) if j < len(text) else (len(text), "")
    if kind in "]PX^_":
        # A string sequence runs to BEL or ESC \ and swallows the rest
        # of the output when neither comes.
        j = i + 2
        while j < len(text):
            if text[j] == "\x07":
                return j + 1, ""
            if text[j] == "\x1b" and j + 1 < len(text) and text[j + 1] == "\\":
                return j + 2, ""
            j += 1
        return len(text), ""
    return i + 2, ""                                            # ESC 7, ESC 8, ...


def render(data, encoding="utf-8", width=None):
    """What a terminal shows after receiving `data` (bytes in the
    terminal's `encoding`): (its lines, trailing blanks removed; the row
    the cursor is on).  A small model: BS, CR and LF move the cursor (BS
    never leaves its row); ESC [ K erases from the cursor to the end of the
    line; other escape sequences (ESC [ ? 25 l/h, ESC [ 0 SP q, ESC ] ...
    BEL) and control characters change nothing on the screen; a wide
    character takes 2 columns and a combining mark 0 (it joins the
    character before it).  Without a `width` lines do not wrap.  With one,
    they wrap as xterm's do: a character written in the last column leaves
    the cursor there, and the next character goes to the start of the next
    row (so does a wide character that does not fit); a backspace from
    there goes to the column before the last, and ESC [ K there erases the
    last column's character."""
    text = data.decode(encoding, errors="replace")
    lines = [[]]
    row = col = 0
    wrap_next = False
    i = 0

    def put(line, at, cell):
        while len(line) <= at:
            line.append(" ")
        # Writing over half of a wide character blanks the other half.
        if line[at] == "" and at > 0:
            line[at - 1] = " "
        if at + 1 < len(line) and line[at + 1] == "":
            line[at + 1] = " "
        line[at] = cell

    def next_row():
        nonlocal row
        row += 1
        if row == len(lines):
            lines.append([])

    while i < len(text):
        ch = text[i]
        line = lines[row]
        if ch == "\x1b":
            i, final = _escape_end(text, i)
            if final == "K":
                del line[col:]
                wrap_next = False
            continue
        i += 1
        if ch == "\r":
            col = 0
            wrap_next = False
        elif ch == "\n":
            next_row()
            wrap_next = False
        elif ch == "\b":
            col = max(0, col - 1)
            wrap_next = False
        elif ch < " " or "\x7f" <= ch <= "\x9f":
            pass
        else:
            w = _cell_width(ch)
            if w == 0:
                at = col if wrap_next else col - 1
                while 0 < at < len(line) and line[at] == "":
                    at -= 1
                if 0 <= at < len(line):
                    line[at] += ch
                continue
            if width and (wrap_next or col + w > width):
                next_row()
                line = lines[row]
                col = 0
                wrap_next = False
            put(line, col, ch)
            if w == 2:
                put(line, col + 1, "")
            col += w
            if width and col >= width:
                col = width - 1
                wrap_next = True
    return ["".join(line).rstrip(" ") for line in lines], row


def screen(data, encoding="utf-8", width=None):
    """The lines a terminal shows after receiving `data` (see render)."""
    return render(data, encoding, width)[0]


def progress_views(data, encoding="utf-8", width=None):
    """The row the cursor is on, as the terminal shows it, at each moment a
    name is on kestran's progress line: just before each run of
    backspaces."""
    views = []
    for at in range(len(data)):
        if data[at:at + 1] == b"\b" and (at == 0 or data[at - 1:at] != b"\b"):
            lines, row = render(data[:at], encoding, width)
            views.append(lines[row])
    return views
