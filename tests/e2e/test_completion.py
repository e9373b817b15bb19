"""Shell completion: what Tab offers at each word of a kestran or murvel
command line, in bash (the completion function called as bash calls it,
and an interactive bash on a pseudo-terminal for the words bash breaks
itself) and in zsh (an interactive zsh on a pseudo-terminal)."""
import os
import pty
import select
import subprocess
import time
import unittest

from harness import TempDirTest, need

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
COMPLETION = os.path.join(SOURCE_DIR, "completion")

SIZES = {"1.44M", "1.4M", "1.2M", "720K", "360K"}
FILES = ["a.lzh", "B.ARJ", "c.Vek", "d.ZiP", "n.VEK", "notes.txt", "two words.zip", "x.lzh.bak",
         "my dir/x.LZH"]
FOLDERS = {"my dir", "old.zip", "out"}
ARCHIVES = {"a.lzh", "B.ARJ", "c.Vek", "d.ZiP", "n.VEK", "two words.zip"}
EVERYTHING = {"a.lzh", "B.ARJ", "c.Vek", "d.ZiP", "n.VEK", "notes.txt", "two words.zip",
              "x.lzh.bak"} | FOLDERS

# Words of the command line, the last one being completed (as typed,
# quoting included), and the completions offered; where zsh differs, what
# it offers (None: the case is bash's own).  zsh's _files offers every
# file when no name matches the pattern, and completes a path one folder
# at a time.
CASES = [
    (["kestran", ""], ARCHIVES | FOLDERS),
    (["kestran", "two"], {"two words.zip"}),
    (["kestran", "x"], set(), {"x.lzh.bak"}),
    (["kestran", "my\\ dir/"], {"my dir/x.LZH"}, None),
    (["kestran", "'my dir/"], {"my dir/x.LZH"}, None),
    (["kestran", "a.lzh", ""], SIZES | FOLDERS),
    (["kestran", "a.lzh", "7"], {"720K"}),
    (["kestran", "a.lzh", "1.4"], {"1.44M", "1.4M"}),
    (["kestran", "a.lzh", "o"], {"old.zip", "out"}),
    (["kestran", "a.lzh", "out/DISK", ""], SIZES),
    (["kestran", "a.lzh", "out/DISK", "3"], {"360K"}),
    (["kestran", "a.lzh", "720K", ""], set()),
    (["kestran", "a.lzh", "1457664", ""], set()),
    (["kestran", "a.lzh", "out/DISK", "720K", ""], set()),
    (["murvel", ""], {"a", "v", "d", "s"}),
    (["murvel", "v", ""], {"c.Vek", "n.VEK"} | FOLDERS),
    (["murvel", "s", "n"], {"n.VEK"}),
    (["murvel", "a", "c.Vek", ""], EVERYTHING),
    (["murvel", "A", "c.Vek", "no"], {"notes.txt"}),
    (["murvel", "v", "c.Vek", ""], set()),
    (["murvel", "d", "c.Vek", ""], set()),
]


class Completion(TempDirTest):
    def setUp(self):
        super().setUp()
        for f in FOLDERS:
            os.makedirs(self.path(f), exist_ok=True)
        for f in FILES:
            open(self.path(f), "wb").close()

    def bash_complete(self, words):
        """COMPREPLY of the program's completion function for the words."""
        program = words[0]
        script = (f'source "$1/{program}.bash" || exit 1; shift\n'
                  f'complete -p {program} | grep -q -- "-F _{program} {program}$" || exit 2\n'
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
                  'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
                  f'_{program} {program} "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"\n'
                  'printf "%s\\0" "${COMPREPLY[@]}"\n')
        p = subprocess.run(["bash", "--norc", "-c", script, "bash", COMPLETION] + words,
                           cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)
        return {w for w in p.stdout.decode().split("\0") if w}

    def test_bash_offers_names_never_patterns(self):
        # A name holding *, ? or [...] is offered as it is, and never leads
        # to another file that the pattern would match.
        need("bash")
        names = ["n[1].vek", "n1.vek", "b[1].arj", "b1.arj", "a*.lzh", "abc.lzh", "c?.zip",
                 "cd.zip"]
        os.mkdir(self.path("glob"))
        for f in names:
            open(self.path("glob", f), "wb").close()
        cases = [
            (["murvel", "d", "glob/n["], {"glob/n[1].vek"}),
            (["murvel", "a", "glob/n1.vek", "glob/n["], {"glob/n[1].vek"}),
            (["murvel", "a", "glob/n1.vek", "glob/b"], {"glob/b[1].arj", "glob/b1.arj"}),
            (["kestran", "glob/b["], {"glob/b[1].arj"}),
            (["kestran", "glob/a*"], {"glob/a*.lzh"}),
            (["kestran", "glob/c?"], {"glob/c?.zip"}),
        ]
        for words, offered in cases:
            with self.subTest(line=" ".join(words)):
                self.assertEqual(self.bash_complete(words), offered)

    def test_bash(self):
        need("bash")
        for words, offered, *_ in CASES:
            with self.subTest(line=" ".join(words)):
                self.assertEqual(self.bash_complete(words), offered)

    def test_bash_words_with_equals_and_colons(self):
        """bash breaks the words it hands over at = and : as well; the
        completion still counts the arguments as the shell passes them, and
        what Tab puts on the line is the whole name."""
        need("bash")
        folder = self.path("marks")
        os.mkdir(folder)
        os.mkdir(os.path.join(folder, "out"))
        for f in ("back:up.lzh", "a=b.ZIP", "x:y.vek", "notes.txt"):
            open(os.path.join(folder, f), "wb").close()
        # The line typed, the line after Tab (None: not unique) and what is
        # offered.
        cases = [
            ("kestran back:u", "kestran back:up.lzh ", {"up.lzh"}),
            ("kestran back:", "kestran back:up.lzh ", {"up.lzh"}),
            ("kestran a=", "kestran a=b.ZIP ", {"b.ZIP"}),
            ("kestran 'back:u", "kestran 'back:up.lzh' ", {"back:up.lzh"}),
            ("kestran back\\:u", "kestran back\\:up.lzh ", {"back:up.lzh"}),
            ("kestran back:up.lzh ", None, SIZES | {"out"}),
            ("kestran back:up.lzh out/DISK ", None, SIZES),
            ("kestran back:up.lzh out/DISK 7", "kestran back:up.lzh out/DISK 720K ", {"720K"}),
            ("kestran a=b.ZIP 720K ", None, set()),
            ("murvel v x:", "murvel v x:y.vek ", {"y.vek"}),
            ("murvel a x:y.vek no", "murvel a x:y.vek notes.txt ", {"notes.txt"}),
            ("murvel a x:y.vek back:", "murvel a x:y.vek back:up.lzh ", {"up.lzh"}),
            ("murvel d x:y.vek ", None, set()),
        ]
        with Bash(folder, COMPLETION) as bash:
            for typed, after, offered in cases:
                with self.subTest(line=typed):
                    got, line = bash.complete(typed)
                    self.assertEqual(got, offered)
                    if after is not None:
                        self.assertEqual(line, after)

    def test_zsh(self):
        need("zsh")
        with Zsh(self.dir, COMPLETION) as zsh:
            for words, offered, *zsh_offers in CASES:
                if zsh_offers:
                    offered = zsh_offers[0]
                if offered is None:
                    continue
                with self.subTest(line=" ".join(words)):
                    self.assertEqual(zsh.complete(" ".join(words)), offered)


# What the completion functions offer is printed before Tab acts on it; a
# key (Ctrl-T) prints the line as it then stands.
BASH_SETUP = r"""
PS1='$ '
bind 'set enable-bracketed-paste off'
source "$1/kestran.bash" && source "$1/murvel.bash" || exit 1
_shown () {
  local function=_$1
  "$function" "$@"
  printf '\nMATCH:%s' "${COMPREPLY[@]}" >&2
  printf '\nEND\n' >&2
}
complete -F _shown kestran murvel
bind -x '"\C-t": printf "\nLINE:%s\n" "$READLINE_LINE" >&2'
echo READY
"""


class Bash:
    """An interactive bash on a pseudo-terminal, in `folder`, with the
    completion files of `functions` sourced as a .bashrc would."""

    def __init__(self, folder, functions):
        self.folder, self.functions = folder, functions

    def __enter__(self):
        setup = os.path.join(self.folder, ".setup.bash")
        with open(setup, "w") as f:
            f.write(BASH_SETUP)
        self.master, slave = pty.openpty()
        env = dict(os.environ, TERM="dumb", HOME=self.folder, INPUTRC="/dev/null")
        self.proc = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], stdin=slave,
                                     stdout=slave, stderr=slave, cwd=self.folder, env=env,
                                     start_new_session=True)
        os.close(slave)
        os.write(self.master, f"source .setup.bash '{self.functions}'; rm .setup.bash\n".encode())
        read_until(self.master, b"READY\r\n")
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        os.close(self.master)

    def complete(self, line):
        """What is offered for Tab at the end of `line`, and the line after
        that Tab."""
        os.write(self.master, line.encode() + b"\t")
        out = read_until(self.master, b"\nEND")
        os.write(self.master, b"\x14")
        shown = read_until(self.master, b"LINE:").split(b"LINE:", 1)[1]
        after = read_until(self.master, b"\n", shown).split(b"\n", 1)[0].rstrip(b"\r")
        os.write(self.master, b"\x01\x0b")   # the line is killed for the next one
        matches = {piece[6:].decode() for piece in out.replace(b"\r", b"").split(b"\n")
                   if piece.startswith(b"MATCH:") and piece != b"MATCH:"}
        return matches, after.decode()


def read_until(fd, marker, got=b"", timeout=20):
    """Reads the terminal until `marker` has come (after `got`, read before)."""
    deadline = time.time() + timeout
    while marker not in got:
        if time.time() > deadline:
            raise AssertionError(f"the shell did not answer; it wrote {got!r}")
        if select.select([fd], [], [], 0.1)[0]:
            got += os.read(fd, 65536)
    return got


# Every match a completion function adds is printed (to the terminal)
# before it is added; a line END follows each completion.
ZSH_SETUP = r"""
PROMPT='%% '
unset zle_bracketed_paste
fpath=("$1" $fpath)
autoload -U compinit && compinit -u -D
bindkey -e
complete_and_mark () { zle complete-word; print -r -- $'\nEND' >&2 }
zle -N complete_and_mark
bindkey '^I' complete_and_mark
compadd () {
  local -a hits
  builtin compadd -O hits "$@"
  (( $#hits )) && print -r -- ${(j::)${(@)hits/#/$'\nMATCH:'}} >&2
  builtin compadd "$@"
}
print READY
"""


class Zsh:
    """An interactive zsh on a pseudo-terminal, in `folder`, with the
    completion functions of `functions`."""

    def __init__(self, folder, functions):
        self.folder, self.functions = folder, functions

    def __enter__(self):
        setup = os.path.join(self.folder, ".setup.zsh")
        with open(setup, "w") as f:
            f.write(ZSH_SETUP)
        self.master, slave = pty.openpty()
        env = dict(os.environ, TERM="dumb", HOME=self.folder)
        self.proc = subprocess.Popen(["zsh", "-f", "-i"], stdin=slave, stdout=slave, stderr=slave,
                                     cwd=self.folder, env=env, start_new_session=True)
        os.close(slave)
        os.write(self.master, f"source .setup.zsh '{self.functions}'; rm .setup.zsh\n".encode())
        self.read_until(b"READY\r\n")
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        os.close(self.master)

    def read_until(self, marker, timeout=20):
        got, deadline = b"", time.time() + timeout
        while marker not in got:
            if time.time() > deadline:
                raise AssertionError(f"zsh did not answer; it wrote {got!r}")
            if select.select([self.master], [], [], 0.1)[0]:
                got += os.read(self.master, 65536)
        return got

    def complete(self, line):
        """The matches offered for Tab at the end of `line`, unquoted."""
        os.write(self.master, line.encode() + b"\t")
        out = self.read_until(b"\nEND")
        os.write(self.master, b"\x15")   # the line is killed for the next one
        matches = set()
        for piece in out.replace(b"\r", b"").split(b"\n"):
            if piece.startswith(b"MATCH:"):
                matches.add(piece[6:].decode().replace("\\", ""))
        return matches


if __name__ == "__main__":
    unittest.main()
