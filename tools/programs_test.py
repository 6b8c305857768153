#!/usr/bin/env python3
"""The command-line programs as a user meets them, on real files.

    programs_test.py NAME=PATH... [-- unittest arguments]

NAME is barrowlift-upgrade, barrowlift-sample, cairnlift-upgrade,
cairnlift-sample or Hearthgate. Each test works in a scratch folder of its
own and runs the programs there.
"""
import hashlib
import os
import pty
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAMS = {}

# A guard against a hang, never a condition of the test.
WAIT_LIMIT_S = 120


def gbk(text):
    return text.encode("gbk")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Scratch(unittest.TestCase):
    """A scratch folder as the current folder of every run."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bl-programs-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_program(self, name, *args, env=None, cwd=None):
        """Runs a program; args may be str or bytes. Returns the process."""
        environment = dict(os.environ)
        environment.pop("CAIRNLIFT_BACKUP_ROOT", None)
        environment.update(env or {})
        return subprocess.run(
            [PROGRAMS[name]] + list(args), cwd=cwd or self.dir,
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=WAIT_LIMIT_S)

    def ok(self, name, *args, **kw):
        """Runs a program that must succeed; returns its stdout as text."""
        p = self.run_program(name, *args, **kw)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        return p.stdout.decode(errors="replace")

    def header_version(self, name):
        return int(self.ok("barrowlift-sample", "version", name))

    def listing(self, folder=None):
        return sorted(os.listdir(folder or self.dir))

    def files(self):
        """The SHA-256 of every file (not folder) of the scratch folder."""
        return {f: digest(self.path(f)) for f in self.listing()
                if os.path.isfile(self.path(f))}

    def digests(self):
        """The SHA-256 of every file of the scratch folder, by name."""
        return {f: digest(self.path(f)) for f in self.listing()}

    def fails_changing_nothing(self, name, args, stderr):
        """Runs a program that must fail: exit 1, "Ok: False" on stdout,
        stderr as given, and every file of the folder as it was."""
        before = self.digests()
        p = self.run_program(name, *args)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"Ok: False\n")
        self.assertEqual(p.stderr.decode(), stderr)
        self.assertEqual(self.digests(), before)


class NamesTest(Scratch):
    """File names are taken in the user's locale and handed on in code page
    936; a name without such a form is refused."""

    def test_chinese_names_reach_the_disk_as_typed(self):
        self.ok("barrowlift-sample", "project", "项目.RMWT", "0")
        self.assertEqual(self.listing(), ["项目.RMWT"])
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140", "0",
                                 "项目.RMWT"), "Ok: True\n")
        self.assertEqual(self.header_version("项目.RMWT"), 140)
        self.assertEqual(self.listing(), ["项目.RMWT"])

        self.ok("cairnlift-sample", "工程.VHM", "10.00")
        out = self.ok("cairnlift-upgrade", "--backup-root", "备份", "10.00",
                      "工程.VHM")
        self.assertEqual(out, "Ok: True\nFile: 工程.VHMX\n"
                              "Backup: 备份/Back/bak/工程.bak\n")
        self.assertEqual(set(self.listing()), {"工程.VHMX", "备份", "项目.RMWT"})
        self.assertTrue(os.path.isfile(self.path("备份/Back/bak/工程.bak")))

    def test_a_gbk_terminal_names_the_same_files(self):
        env = {"LC_ALL": "zh_CN.GBK"}
        self.ok("barrowlift-sample", "project", gbk("项目.RMWT"), "0", env=env)
        self.assertEqual(self.listing(), ["项目.RMWT"])
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 gbk("项目.RMWT"), env=env), "Ok: True\n")
        p = self.run_program("Hearthgate", "permissions", env=env)
        self.assertIn(gbk("\t抹零权限\n"), p.stdout)

    def test_a_name_without_a_code_page_936_form_is_refused(self):
        cases = [
            ("barrowlift-sample", ["project", "✓.RMWT", "0"], "FILE '✓.RMWT'"),
            ("barrowlift-upgrade", ["price", "✓.jgwj"], "FILE '✓.jgwj'"),
            ("cairnlift-sample", ["✓.VHM", "10.00"], "FILE '✓.VHM'"),
            ("cairnlift-upgrade", ["10.00", "✓.VHM"], "FILE '✓.VHM'"),
            ("cairnlift-upgrade", ["--backup-root", "✓", "a.VHM"], "DIR '✓'"),
            ("Hearthgate", ["hostip", "✓"], "NAME '✓'"),
            ("Hearthgate", ["call", "http://127.0.0.1:1/", "S", "--ca-file",
                            "✓.pem"], "--ca-file '✓.pem'"),
        ]
        for name, args, argument in cases:
            with self.subTest(program=name, args=args):
                p = self.run_program(name, *args)
                self.assertEqual(p.returncode, 1)
                err = p.stderr.decode()
                self.assertTrue(err.startswith(name + ": " + argument), err)
                self.assertIn("code page 936", err)
                self.assertEqual(self.listing(), [])


class RelativeNamesTest(Scratch):
    """Relative names are taken from the caller's current folder, however
    the library moves the folder when it is loaded."""

    def test_relative_names_name_files_below_the_current_folder(self):
        os.mkdir(self.path("sub"))
        self.ok("barrowlift-sample", "project", "sub/p.RMWT", "0")
        self.ok("barrowlift-sample", "price", "q.jgwj")
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "sub/p.RMWT"), "Ok: True\n")
        self.assertEqual(self.ok("barrowlift-upgrade", "price", "q.jgwj"),
                         "Ok: True\n")
        self.assertEqual(self.header_version("sub/p.RMWT"), 140)
        self.assertEqual(self.header_version("q.jgwj"), 100)
        self.ok("cairnlift-sample", "sub/a.VHM", "12.00")
        self.assertEqual(
            self.ok("cairnlift-upgrade", "--backup-root", "host", "sub/a.VHM"),
            "Ok: True\nFile: sub/a.VHMX\nBackup: host/Back/bak/a.bak\n")
        self.assertEqual(self.listing(), ["host", "q.jgwj", "sub"])
        self.assertEqual(self.listing(self.path("sub")), ["a.VHMX", "p.RMWT"])


class ReasonsTest(Scratch):
    """A failed run says why on stderr and leaves the file as it was."""

    def test_the_library_says_why(self):
        self.ok("barrowlift-sample", "project", "whole.RXM", "0")
        with open(self.path("whole.RXM"), "rb") as f:
            head = f.read(600)
        for name in ("short.RXM", "short.clk"):
            with open(self.path(name), "wb") as f:
                f.write(head)
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        with open(self.path("junk.VHM"), "wb") as f:
            f.write(b"not an archive")
        cases = [
            ("barrowlift-upgrade", ["project", "140", "130", "short.RXM"],
             "barrowlift-upgrade: \"short.RXM\" is damaged or cut short: "
             "TCFSHugeFile.ReadBuffer - Stream read error\n"),
            ("barrowlift-upgrade", ["material", "0", "short.clk"],
             "barrowlift-upgrade: \"short.clk\" is damaged or cut short: "
             "TCFSHugeFile.ReadBuffer - Stream read error\n"),
            ("barrowlift-upgrade", ["price", "missing.jgwj"],
             "barrowlift-upgrade: file not found: "
             "\"missing.jgwj\"\n"),
            ("cairnlift-upgrade", ["10.00", "a.VHM@\\nothing\\"],
             "cairnlift-upgrade: no PROFILE.INI and no table in "
             "data path \"\\nothing\\\"\n"),
            ("cairnlift-upgrade", ["10.00", "junk.VHM"],
             "cairnlift-upgrade: \"junk.VHM\" is no project archive, or is "
             "damaged or cut short: Not a valid zip file!\n"),
        ]
        for name, args, reason in cases:
            with self.subTest(args=args):
                self.fails_changing_nothing(name, args, reason)


    def test_a_full_disk_is_named(self):
        # A small file system of its own, mounted in a mount namespace of
        # the test's (root only).
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("mounting a small file system needs root")
        self.ok("barrowlift-sample", "project", "big.RMWT", "0", "20000")
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        disk = self.path("disk")
        os.mkdir(disk)
        cases = [("barrowlift-upgrade", ["project", "140"], "big.RMWT", 1500),
                 ("cairnlift-upgrade", ["--backup-root", self.dir], "a.VHM",
                  4)]
        for name, args, file, kib in cases:
            with self.subTest(program=name):
                script = ('mount -t tmpfs -o size=%dk tmpfs "$1" || exit 99; '
                          'cp "$2" "$1/" && cd "$1" && shift 2 && "$@"; '
                          'echo "exit $?"; ls; sha256sum "%s"' % (kib, file))
                p = subprocess.run(
                    ["unshare", "-m", "sh", "-c", script, "sh", disk,
                     self.path(file), PROGRAMS[name]] + args + [file],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=WAIT_LIMIT_S)
                if p.returncode == 99 or b"unshare failed" in p.stderr:
                    self.skipTest("cannot mount: " + p.stderr.decode())
                self.assertEqual(
                    p.stderr.decode(),
                    "%s: \"%s\" was not upgraded: its disk has no room left "
                    "for the upgrade, which works on a copy of the file "
                    "beside it; the file is as it was\n" % (name, file))
                self.assertEqual(p.stdout.decode(),
                                 "Ok: False\nexit 1\n%s\n%s  %s\n"
                                 % (file, digest(self.path(file)), file))


class SourceVersionTest(Scratch):
    """The source version is read from the file when left out; one that
    contradicts the file is refused and nothing changes."""

    def test_left_out_it_is_read_from_the_file(self):
        self.ok("barrowlift-sample", "project", "old.RWT", "130")
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "old.RWT"), "Ok: True\n")
        self.assertEqual(self.header_version("old.RWT"), 140)
        self.ok("cairnlift-sample", "a.VHD", "12.00")
        self.assertEqual(
            self.ok("cairnlift-upgrade", "--backup-root", "host", "a.VHD"),
            "Ok: True\nBackup: host/Back/bak/a.bak\n")

    def test_a_host_finds_the_version_where_the_documents_say(self):
        # A C host reads the version at the byte README.md and barrowlift.h
        # name and hands it to the library: it reads each file's own
        # version and gets the result barrowlift-upgrade gets.
        source = os.path.dirname(os.path.abspath(__file__))
        offsets = {documented_version_offset(os.path.join(source, doc))
                   for doc in ("../README.md",
                               "../container_upgrade/barrowlift.h")}
        self.assertEqual(len(offsets), 1, offsets)
        offset = offsets.pop()
        for folder in ("program", "host"):
            os.mkdir(self.path(folder))
        cases = []  # (file, command, the file's version)
        for version in (0, 100, 110, 120, 130):
            for name in ("u%d.RMWT" % version, "m%d.RXM" % version):
                self.ok("barrowlift-sample", "project", name, str(version))
                cases.append((name, ["project", "140"], version))
        self.ok("barrowlift-sample", "price", "q.jgwj")
        cases.append(("q.jgwj", ["price"], 0))
        self.ok("barrowlift-sample", "material", "c.clk")
        cases.append(("c.clk", ["material", "0"], 0))
        # The first part of a chain of parts.
        self.ok("barrowlift-sample", "project", "chain.RMWT", "110", "40")
        self.assertGreater(
            len(split_into_parts(self.path("chain.RMWT"), 9000)), 2)
        cases.append(("chain.RMWT", ["project", "140"], 110))
        # A file with other bytes before its part header.
        self.ok("barrowlift-sample", "project", "behind.RXM", "120")
        with open(self.path("behind.RXM"), "rb") as f:
            data = f.read()
        with open(self.path("behind.RXM"), "wb") as f:
            f.write(b"\x09\x0a\x0b\x0c" + b"other bytes" * 30 + data)
        cases.append(("behind.RXM", ["project", "140"], 120))
        for name in os.listdir(self.dir):
            if os.path.isfile(self.path(name)):
                for folder in ("program", "host"):
                    shutil.copy(self.path(name), self.path(folder, name))
        for name, command, version in cases:
            with self.subTest(file=name):
                self.assertEqual(self.header_version(name), version)
                self.assertEqual(self.ok("barrowlift-upgrade", *command,
                                         self.path("program", name)),
                                 "Ok: True\n")
                p = subprocess.run(
                    [PROGRAMS["source-version-host"], str(offset), command[0],
                     self.path("host", name)], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, timeout=WAIT_LIMIT_S)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout.decode(),
                                 "version %d\nresult 1\n" % version)
                self.assertEqual(
                    self.header_version(self.path("host", name)),
                    self.header_version(self.path("program", name)))

    def test_a_contradiction_is_refused(self):
        self.ok("barrowlift-sample", "project", "new.RWT", "130")
        self.ok("barrowlift-upgrade", "project", "140", "new.RWT")
        self.ok("barrowlift-sample", "project", "old.RWT", "130")
        self.ok("barrowlift-sample", "price", "p.jgwj")
        self.ok("barrowlift-upgrade", "price", "p.jgwj")
        self.ok("cairnlift-sample", "a.VHM", "12.00")
        cases = [
            ("barrowlift-upgrade", ["project", "140", "0", "new.RWT"],
             "\"new.RWT\" has header version 140, it is upgraded already"),
            ("barrowlift-upgrade", ["project", "140", "new.RWT"],
             "\"new.RWT\" has header version 140, it is upgraded already"),
            ("barrowlift-upgrade", ["project", "140", "0", "old.RWT"],
             "SOURCE 0 contradicts the header version of \"old.RWT\", which "
             "is 130"),
            ("barrowlift-upgrade", ["price", "p.jgwj"],
             "\"p.jgwj\" has version 100, it is upgraded already"),
            ("cairnlift-upgrade", ["10.00", "a.VHM"],
             "SOURCE_VERSION 10.00 contradicts the version of \"a.VHM\", "
             "which is 12.00"),
        ]
        for name, args, reason in cases:
            with self.subTest(args=args):
                self.fails_changing_nothing(name, args,
                                            name + ": " + reason + "\n")


def documented_version_offset(path):
    """The byte a document names as a container's header version's place
    ("... 32-bit integer at byte N of the ... file")."""
    with open(path, encoding="utf-8") as f:
        words = " ".join(f.read().replace("*", " ").split())
    match = re.search(r"32-bit integer at byte (\d+) of the", words)
    return int(match.group(1))


def split_into_parts(path, part_size):
    """Lays the single-part container at path out in part files of
    part_size bytes (path, path1, path2, ...), as the container does."""
    with open(path, "rb") as f:
        data = f.read()[280:]
    room = part_size - 280
    pieces = [data[i:i + room] for i in range(0, len(data), room)]
    names = [path] + ["%s%d" % (path, i) for i in range(1, len(pieces))]
    for i, piece in enumerate(pieces):
        following = (os.path.basename(names[i + 1]).encode()
                     if i + 1 < len(pieces) else b"")
        header = bytearray(280)
        header[0:6] = bytes([9, 10, 11, 12, 8, 32])
        header[8:16] = part_size.to_bytes(8, "little")
        header[16:16 + len(following)] = following
        with open(names[i], "wb") as f:
            f.write(bytes(header) + piece)
    return names


class CairnliftResultTest(Scratch):
    """cairnlift-upgrade names the renamed archive and the backup copy."""

    def test_new_name_and_backup(self):
        self.ok("cairnlift-sample", "a.VLR", "10.00")
        for taken in ("a.VLRX", "a1.VLRX"):
            with open(self.path(taken), "wb") as f:
                f.write(b"taken")
        self.assertEqual(
            self.ok("cairnlift-upgrade", "a.VLR",
                    env={"CAIRNLIFT_BACKUP_ROOT": self.path("root")}),
            "Ok: True\nFile: a2.VLRX\nBackup: %s/Back/bak/a.bak\n"
            % self.path("root"))

    def test_a_backup_that_cannot_be_written_is_reported(self):
        self.ok("cairnlift-sample", "b.VHM", "10.00")
        with open(self.path("Back"), "wb") as f:
            f.write(b"a file where the backup folder would be")
        p = self.run_program("cairnlift-upgrade", "--backup-root", ".",
                             "b.VHM")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"Ok: False\n")
        self.assertEqual(p.stderr.decode(),
                         "cairnlift-upgrade: --backup-root '.': the backup "
                         "copy cannot be written to ./Back/bak/b.bak: ./Back "
                         "is a file, not a folder; nothing was changed\n")


class HearthgateFailuresTest(Scratch):
    """A command that fails exits non-zero with its reason."""

    def test_failing_commands(self):
        cases = [
            (["hostip", "no-such-host.invalid"], b"", 1,
             "Hearthgate: 'no-such-host.invalid' does not resolve to an IPv4 "
             "address\n"),
            (["decompress"], b"garbage", 1, "Hearthgate: Base64: "),
            (["call", "", "S"], b"", 1, ""),
            (["frob"], b"", 2,
             "Hearthgate: command 'frob': allowed: call, compress, "
             "decompress, hostname, hostip, permissions\n"),
        ]
        for args, stdin, code, err in cases:
            with self.subTest(args=args):
                p = subprocess.run([PROGRAMS["Hearthgate"]] + args,
                                   input=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE,
                                   timeout=WAIT_LIMIT_S)
                self.assertEqual(p.returncode, code)
                self.assertTrue(p.stderr.decode().startswith(err),
                                p.stderr.decode())


class RerunTest(Scratch):
    """A re-run after a stop past the commit point finishes the job and
    removes everything the stop left, also when the file carries the target
    version already or the protected project's old name is gone."""

    def test_a_container_that_carries_the_target_version(self):
        self.ok("barrowlift-sample", "project", "p.RMWT", "0")
        self.ok("barrowlift-sample", "price", "q.jgwj")
        cases = [("p.RMWT", ["project", "140", "0"], 140,
                  "\"p.RMWT\" has header version 140, it is upgraded already"),
                 ("q.jgwj", ["price"], 100,
                  "\"q.jgwj\" has version 100, it is upgraded already")]
        for name, command, version, upgraded in cases:
            with self.subTest(file=name):
                self.ok("barrowlift-upgrade", *command, name)
                # Only a stopped run's own record opens the way: an empty
                # upgrade file, or one that is no record of the user's own,
                # does not let a second upgrade run.
                stray = self.path(name + ".~upgrade-Str123")
                for mode, data in ((0o600, b""), (0o600, b"\0" * 70000),
                                   (0o666, upgrade_record(b"parts"))):
                    with open(stray, "wb") as f:
                        f.write(data)
                    os.chmod(stray, mode)
                    self.fails_changing_nothing(
                        "barrowlift-upgrade", command + [name],
                        "barrowlift-upgrade: %s\n" % upgraded)
                os.remove(stray)
                # What a stop in the commit leaves: the record of the
                # commit and the working copy.
                with open(self.path(name + ".~upgrade-Rec123"), "wb") as f:
                    f.write(upgrade_record(b"parts"))
                with open(self.path(name + ".~upgrade-Wrk123"), "wb") as f:
                    f.write(b"\0" * 70000)
                self.assertEqual(self.ok("barrowlift-upgrade", *command, name),
                                 "Ok: True\n")
                self.assertEqual(self.listing().count(name), 1)
                self.assertEqual(
                    [n for n in self.listing() if n.startswith(name)], [name])
                self.assertEqual(self.header_version(name), version)
        self.assertEqual(self.listing(), ["p.RMWT", "q.jgwj"])

    def test_a_protected_project_renamed_before_the_stop(self):
        # The stopped run had staged its backup copy and recorded it with
        # the commit: the re-run puts that copy in place and names it, under
        # the root it is given (the first one keeps no staged copy).
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        with open(self.path("a.VHM"), "rb") as f:
            original = f.read()
        self.ok("cairnlift-upgrade", "--backup-root", "h", "a.VHM")
        result = digest(self.path("a.VHMX"))
        staged_name = "h/Back/bak/a.bak.~upgrade-Stg123"
        staged = b"the backup copy the stopped run made"
        os.remove(self.path("h/Back/bak/a.bak"))

        def record(*backup_fields):
            return upgrade_record(
                b"protected commit", b"a.VHMX", result.encode(),
                hashlib.sha256(original).hexdigest().encode(), *backup_fields)

        recorded = record(self.path(staged_name).encode(),
                          self.path("h/Back/bak/a.bak").encode(),
                          hashlib.sha256(staged).hexdigest().encode())
        # Stopped after the rename: with the old name still there, and with
        # it removed already; re-run with the first root and with another.
        cases = [(True, "h", recorded, 0), (False, "h", recorded, 0),
                 (True, "h2", recorded, 0),
                 # A record without the backup (an earlier build's).
                 (True, "h", record(), 3)]
        for old_name_left, root, rec, code in cases:
            with self.subTest(old_name_left=old_name_left, root=root,
                              with_backup=rec is recorded):
                if old_name_left:
                    with open(self.path("a.VHM"), "wb") as f:
                        f.write(original)
                leftovers = {"a.VHM.~upgrade-Rec123": rec,
                             "a.VHM.~upgrade-Wrk123": b"working copy",
                             staged_name: staged}
                for name, data in leftovers.items():
                    with open(self.path(name), "wb") as f:
                        f.write(data)
                p = self.run_program("cairnlift-upgrade", "--backup-root",
                                     root, "a.VHM")
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertEqual(self.listing(),
                                 ["a.VHMX", "h"] + ["h2"] * (root == "h2"))
                self.assertEqual(digest(self.path("a.VHMX")), result)
                self.assertEqual(self.listing(self.path("h/Back/bak")),
                                 ["a.bak"] * (root == "h" and code == 0))
                if code == 0:
                    self.assertEqual(p.stdout.decode(),
                                     "Ok: True\nFile: a.VHMX\nBackup: "
                                     "%s/Back/bak/a.bak\n" % root)
                    with open(self.path(root, "Back/bak/a.bak"), "rb") as f:
                        self.assertEqual(f.read(), staged)
                    os.remove(self.path(root, "Back/bak/a.bak"))
                    if root == "h2":
                        shutil.rmtree(self.path("h2"))
                else:
                    self.assertEqual(p.stdout, b"Ok: True\nFile: a.VHMX\n")
                    self.assertIn("had made no backup copy",
                                  p.stderr.decode())


def upgrade_record(*fields):
    """The bytes of an upgrade record holding fields (bytes)."""
    body = b"~upgrade record 1\n" + b"".join(
        b"%d:%s\n" % (len(f), f) for f in fields)
    return body + b"end " + hashlib.sha256(body).hexdigest().encode() + b"\n"


def ended_or_ending(pid):
    """Whether process pid is gone, a zombie, or has SIGKILL pending."""
    try:
        with open("/proc/%d/status" % pid) as f:
            lines = f.read().splitlines()
    except OSError:
        return True
    for line in lines:
        key, _, value = line.partition(":")
        value = value.split()
        if key == "State" and value[0] in ("Z", "X"):
            return True
        if key in ("ShdPnd", "SigPnd") and int(value[0], 16) >> 8 & 1:
            return True
    return False


def read_to_end(terminal):
    """What a terminal shows until the program on it is gone."""
    shown = b""
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # the terminal is gone with the program
            return shown
        if not chunk:
            return shown
        shown += chunk


def proc_status(pid):
    """The fields of /proc/PID/status, {} once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            return dict(line.split(":\t", 1) for line in f.read().splitlines()
                        if ":\t" in line)
    except OSError:
        return {}


def holds_sigint(pid, name):
    """Whether process pid runs the program name (no longer the test's
    fork) and catches SIGINT."""
    status = proc_status(pid)
    return (status.get("Name", "").strip() == name[:15] and
            int(status.get("SigCgt", "0"), 16) >> (signal.SIGINT - 1) & 1)


def sigint_pending(pid):
    status = proc_status(pid)
    return any(int(status.get(key, "0"), 16) >> (signal.SIGINT - 1) & 1
               for key in ("SigPnd", "ShdPnd"))


class InterruptTest(Scratch):
    """Ctrl-C or SIGTERM during an upgrade: the file stays as it was, the
    run's temporary files go, the exit status is 128 + the signal."""

    def wait_for(self, condition):
        start = time.monotonic()
        while not condition():
            if time.monotonic() - start > WAIT_LIMIT_S:
                self.fail("waited too long")
            time.sleep(0.001)

    def start_frozen(self, name):
        """Starts an upgrade of the project name and freezes its child once
        it has made its working copy; returns the program and the child's
        process id."""
        before = self.listing()
        p = subprocess.Popen(
            [PROGRAMS["barrowlift-upgrade"], "project", "140", name],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.wait_for(lambda: any(
            n.startswith(name + ".~upgrade-") and n not in before
            for n in self.listing()))
        with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
            child = int(f.read().split()[0])
        os.kill(child, signal.SIGSTOP)
        return p, child

    def test_a_killed_program_takes_its_child_with_it(self):
        self.ok("barrowlift-sample", "project", "big.RMWT", "0", "50000")
        with open(self.path("big.RMWT"), "rb") as f:
            original = f.read()
        p, child = self.start_frozen("big.RMWT")
        p.kill()
        p.wait(timeout=WAIT_LIMIT_S)
        ended = ended_or_ending(child)
        if not ended:
            os.kill(child, signal.SIGKILL)
        p.communicate(timeout=WAIT_LIMIT_S)
        self.assertTrue(ended)
        # The file put back at the name is never replaced, and a re-run
        # upgrades it once.
        os.remove(self.path("big.RMWT"))
        with open(self.path("big.RMWT"), "wb") as f:
            f.write(original)
        self.wait_for(lambda: not os.path.exists("/proc/%d" % child) or
                      ended_or_ending(child))
        self.assertEqual(digest(self.path("big.RMWT")),
                         hashlib.sha256(original).hexdigest())
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "big.RMWT"), "Ok: True\n")
        self.assertEqual(self.listing(), ["big.RMWT"])
        self.assertEqual(self.header_version("big.RMWT"), 140)

    def test_stop_signals_ignored_at_the_start_stay_ignored(self):
        # A job started with "&" from a script ignores SIGINT, one started
        # with nohup SIGHUP: such a signal to the whole group neither stops
        # the program nor its child; SIGTERM still does.
        self.ok("barrowlift-sample", "project", "big.RMWT", "0", "50000")

        def ignoring():
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        for last, code in ((None, 0), (signal.SIGTERM, 143)):
            with self.subTest(last=last):
                before = self.listing()
                p = subprocess.Popen(
                    [PROGRAMS["barrowlift-upgrade"], "project", "140", "0",
                     "big.RMWT"], cwd=self.dir, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, preexec_fn=ignoring,
                    start_new_session=True)
                self.wait_for(lambda: any(
                    n.startswith("big.RMWT.~upgrade-") and n not in before
                    for n in self.listing()))
                with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                    child = int(f.read().split()[0])
                # Frozen, so that every signal comes while the upgrade runs.
                os.kill(child, signal.SIGSTOP)
                os.killpg(p.pid, signal.SIGINT)
                os.killpg(p.pid, signal.SIGHUP)
                if last is not None:
                    os.killpg(p.pid, last)
                os.kill(child, signal.SIGCONT)
                out, err = p.communicate(timeout=WAIT_LIMIT_S)
                self.assertEqual(p.returncode, code, err)
                if last is None:
                    self.assertEqual((out, err), (b"Ok: True\n", b""))
                    self.assertEqual(self.header_version("big.RMWT"), 140)
                else:
                    self.assertIn(b"stopped by signal 15; big.RMWT was left "
                                  b"as it was", err)
                self.assertEqual(self.listing(), ["big.RMWT"])
                self.ok("barrowlift-sample", "project", "big.RMWT", "0",
                        "50000")

    def test_a_stop_keeps_what_a_started_commit_needs(self):
        # A run stopped once its library has recorded a commit leaves every
        # file of the run for the next run, which finishes the job.
        self.ok("barrowlift-sample", "project", "big.RMWT", "0", "50000")
        original = digest(self.path("big.RMWT"))
        p, _ = self.start_frozen("big.RMWT")
        with open(self.path("big.RMWT.~upgrade-Rec0rd"), "wb") as f:
            f.write(upgrade_record(b"parts"))
        kept = self.listing()
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=WAIT_LIMIT_S)
        self.assertEqual((p.returncode, out), (143, b""), err)
        self.assertEqual(
            err.decode(), "barrowlift-upgrade: stopped by signal 15; "
            "big.RMWT was left as it was; run the upgrade of big.RMWT again "
            "to finish: it removes the files this run left\n")
        self.assertEqual(self.listing(), kept)
        self.assertEqual(digest(self.path("big.RMWT")), original)
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "big.RMWT"), "Ok: True\n")
        self.assertEqual(self.listing(), ["big.RMWT"])

    def test_ctrl_c_at_a_terminal_and_timeout_end_through_the_program(self):
        # The stop reaches the whole process group, the library's child
        # process too, at a random moment once the upgrade runs: the
        # program always ends with its message and 130 (143), or, when the
        # call had ended already, with its result.
        self.ok("barrowlift-sample", "project", "a.RMWT", "0")
        with open(self.path("a.RMWT"), "rb") as f:
            original = f.read()
        generator = random.Random(31)
        for attempt in range(24):
            stop = signal.SIGINT if attempt % 2 == 0 else signal.SIGTERM
            delay = generator.uniform(0, 0.5)
            with self.subTest(attempt=attempt, signal=stop, delay=delay):
                with open(self.path("a.RMWT"), "wb") as f:
                    f.write(original)
                pid, terminal = pty.fork()
                if pid == 0:
                    os.chdir(self.dir)
                    os.execv(PROGRAMS["barrowlift-upgrade"],
                             ["barrowlift-upgrade", "project", "140",
                              "a.RMWT"])
                shown = b""
                try:
                    while b"upgrading" not in shown:
                        shown += os.read(terminal, 4096)
                    time.sleep(delay)
                    if stop == signal.SIGINT:
                        os.write(terminal, b"\x03")  # the interrupt character
                    else:
                        os.killpg(pid, stop)
                    shown += read_to_end(terminal)
                finally:
                    os.close(terminal)
                    _, status = os.waitpid(pid, 0)
                code = os.waitstatus_to_exitcode(status)
                self.assertIn(code, (0, 128 + stop), shown)
                upgraded = self.header_version("a.RMWT") == 140
                if code == 0:
                    self.assertIn(b"Ok: True", shown)
                    self.assertTrue(upgraded)
                else:
                    self.assertIn(b"stopped by signal %d; a.RMWT was " % stop,
                                  shown)
                    self.assertIn(b"a.RMWT was upgraded" if upgraded else
                                  b"a.RMWT was left as it was", shown)
                    if not upgraded:
                        with open(self.path("a.RMWT"), "rb") as f:
                            self.assertEqual(f.read(), original)
                leftovers = [n for n in self.listing() if n != "a.RMWT"]
                if leftovers:
                    self.assertIn(b"again to finish", shown)

    def test_ctrl_c_before_a_refusal_ends_130(self):
        # Ctrl-C typed while the program checks a file it then refuses:
        # the program ends as stopped, never as failed.
        self.ok("barrowlift-sample", "project", "p.RMWT", "0")
        self.ok("barrowlift-upgrade", "project", "140", "p.RMWT")
        self.ok("cairnlift-sample", "a.VHD", "13.00")
        cases = [("barrowlift-upgrade", ["project", "140", "p.RMWT"]),
                 ("cairnlift-upgrade", ["10.00", "a.VHD"])]
        for name, args in cases:
            with self.subTest(program=name):
                before = self.files()
                pid, terminal = pty.fork()
                if pid == 0:
                    os.chdir(self.dir)
                    os.execv(PROGRAMS[name], [name] + args)
                try:
                    # Frozen once it holds the stop signals, it gets the
                    # interrupt character's SIGINT; then it goes on.
                    self.wait_for(lambda: holds_sigint(pid, name))
                    os.kill(pid, signal.SIGSTOP)
                    os.write(terminal, b"\x03")
                    self.wait_for(lambda: sigint_pending(pid))
                    os.kill(pid, signal.SIGCONT)
                    shown = read_to_end(terminal)
                finally:
                    os.close(terminal)
                    _, status = os.waitpid(pid, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 130, shown)
                self.assertIn(b"%s: stopped by signal 2; nothing was changed"
                              % name.encode(), shown)
                self.assertNotIn(b"Ok: False", shown)
                self.assertEqual(self.files(), before)

    def test_a_stopped_upgrade_leaves_the_file_and_no_temporary_files(self):
        self.ok("barrowlift-sample", "project", "big.RMWT", "0", "50000")
        original = digest(self.path("big.RMWT"))
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                # An earlier run's leftover: the library removes it once it
                # holds the file.
                earlier = self.path("big.RMWT.~upgrade-earlier")
                with open(earlier, "wb"):
                    pass
                before = self.listing()
                p = subprocess.Popen(
                    [PROGRAMS["barrowlift-upgrade"], "project", "140",
                     "big.RMWT"], cwd=self.dir, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                # Once the upgrade has made its working copy, it is frozen,
                # so that the signal surely comes before it ends.
                self.wait_for(lambda: any(
                    n.startswith("big.RMWT.~upgrade-") and n not in before
                    for n in self.listing()))
                children = "/proc/%d/task/%d/children" % (p.pid, p.pid)
                with open(children) as f:
                    child = int(f.read().split()[0])
                os.kill(child, signal.SIGSTOP)
                # What the run itself would leave, named as its temporary
                # files are named; and a file of someone else.
                for name in ("big.RMWT.~upgrade-1f3a9c", "other.txt"):
                    with open(self.path(name), "wb"):
                        pass
                p.send_signal(sig)
                out, err = p.communicate(timeout=WAIT_LIMIT_S)
                self.assertEqual(p.returncode, code, err.decode())
                self.assertEqual(out, b"")
                self.assertIn(b"stopped by signal", err)
                self.assertEqual(digest(self.path("big.RMWT")), original)
                listing = self.listing()
                self.assertNotIn("big.RMWT.~upgrade-1f3a9c", listing)
                self.assertNotIn("big.RMWT.~upgrade-earlier", listing)
                self.assertEqual(sorted(listing), ["big.RMWT", "other.txt"])
                os.remove(self.path("other.txt"))

    def test_progress_only_on_a_terminal(self):
        self.ok("barrowlift-sample", "project", "a.RMWT", "0")
        self.ok("barrowlift-sample", "project", "b.RMWT", "0")
        p = self.run_program("barrowlift-upgrade", "project", "140", "a.RMWT")
        self.assertEqual((p.returncode, p.stderr), (0, b""))

        leader, follower = pty.openpty()
        try:
            p = subprocess.Popen(
                [PROGRAMS["barrowlift-upgrade"], "project", "140", "b.RMWT"],
                cwd=self.dir, stdout=subprocess.DEVNULL, stderr=follower)
            os.close(follower)
            follower = None
            shown = read_to_end(leader)
            p.wait(timeout=WAIT_LIMIT_S)
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"\rbarrowlift-upgrade: upgrading b.RMWT (0 s)", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)


class VersionTest(Scratch):
    """The samples print the version a file states, before and after its
    upgrade, and only read the file."""

    def states(self, versions):
        """versions: (program, file, the version it prints)."""
        for program, name, version in versions:
            self.assertEqual(self.ok(program, "version", name), version + "\n")

    def test_before_and_after(self):
        self.ok("barrowlift-sample", "project", "p.RMWT", "0")
        self.ok("cairnlift-sample", "a.VLR", "10.00")
        self.ok("cairnlift-sample", "b.prj", "13.00")
        before = self.digests()
        self.states([("barrowlift-sample", "p.RMWT", "0"),
                     ("cairnlift-sample", "a.VLR", "10.00"),
                     ("cairnlift-sample", "b.prj", "13.00")])
        self.assertEqual(self.digests(), before)
        self.ok("barrowlift-upgrade", "project", "140", "p.RMWT")
        self.ok("cairnlift-upgrade", "--backup-root", "root", "a.VLR")
        self.ok("cairnlift-upgrade", "--backup-root", "root", "b.prj")
        self.states([("barrowlift-sample", "p.RMWT", "140"),
                     ("cairnlift-sample", "a.VLRX", "18.00"),
                     ("cairnlift-sample", "b.prj", "17.00")])

    def test_a_protected_container_and_a_folder_are_named_so(self):
        self.ok("barrowlift-sample", "price", "s.jgwj", "secret")
        os.mkdir(self.path("d.RMWT"))
        before = self.files()
        p = self.run_program("barrowlift-sample", "version", "s.jgwj")
        self.assertEqual((p.returncode, p.stdout), (0, b"0\n"))
        self.assertEqual(p.stderr, b"barrowlift-sample: \"s.jgwj\" is "
                         b"protected by a password; the upgrade cannot open "
                         b"password-protected containers\n")
        p = self.run_program("barrowlift-sample", "version", "d.RMWT")
        self.assertEqual((p.returncode, p.stdout), (1, b""))
        self.assertEqual(p.stderr, b"barrowlift-sample: \"d.RMWT\" is a "
                         b"folder\n")
        self.assertEqual(self.files(), before)

    def test_a_file_that_is_not_an_archive_is_refused(self):
        with open(self.path("c.VHM"), "wb") as f:
            f.write(b"not an archive")
        p = self.run_program("cairnlift-sample", "version", "c.VHM")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertIn(b"c.VHM", p.stderr)


class KindTest(Scratch):
    """Each program checks what the file is before anything changes: the
    kind of data file the command names, the other program's files, a
    folder, a damaged or cut-short file, a password-protected container."""

    def refused(self, name, args, stderr_start):
        """Runs a program that must fail changing nothing, its reason on
        stderr beginning with stderr_start and going on with the reader's
        own text when stderr_start ends in ": "."""
        before = self.files()
        p = self.run_program(name, *args)
        err = p.stderr.decode(errors="replace")
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(p.stdout, b"Ok: False\n")
        if stderr_start.endswith(": "):
            self.assertTrue(err.startswith(name + ": " + stderr_start), err)
            self.assertGreater(len(err), len(name + ": " + stderr_start) + 1)
        else:
            self.assertEqual(err, name + ": " + stderr_start + "\n")
        self.assertEqual(self.files(), before)

    def head_of(self, name, new_name, end):
        """Writes new_name with the bytes of name up to end (Python's
        slice end: negative counts from the end)."""
        with open(self.path(name), "rb") as f:
            data = f.read()
        with open(self.path(new_name), "wb") as f:
            f.write(data[:end])

    def test_a_command_of_another_kind_is_refused(self):
        self.ok("barrowlift-sample", "project", "p.RMWT", "0")
        self.ok("barrowlift-sample", "project", "m.RXM", "100")
        self.ok("barrowlift-sample", "price", "q.jgwj")
        self.ok("barrowlift-upgrade", "price", "q.jgwj")
        self.ok("barrowlift-sample", "material", "c.clk")
        project, price, material = ("a project", "a price file",
                                    "a material library")
        cases = [
            (["price", "p.RMWT"], "p.RMWT", project, price, "project"),
            (["material", "0", "m.RXM"], "m.RXM", project, material,
             "project"),
            (["project", "140", "q.jgwj"], "q.jgwj", price, project,
             "price"),
            (["material", "0", "q.jgwj"], "q.jgwj", price, material,
             "price"),
            (["project", "140", "0", "c.clk"], "c.clk", material, project,
             "material"),
            (["price", "c.clk"], "c.clk", material, price, "material"),
        ]
        for args, name, kind, named, command in cases:
            with self.subTest(args=args):
                self.refused("barrowlift-upgrade", args,
                             "\"%s\" is %s, not %s; use barrowlift-upgrade %s"
                             % (name, kind, named, command))

    def test_a_new_price_file_is_taken_by_price_only(self):
        # The sample price file holds no table yet: nothing in it tells its
        # kind, and project or material would stamp it as their own.
        self.ok("barrowlift-sample", "price", "q.jgwj")
        cases = [(["project", "140", "q.jgwj"], "a project"),
                 (["project", "140", "0", "q.jgwj"], "a project"),
                 (["material", "0", "q.jgwj"], "a material library")]
        for args, kind in cases:
            with self.subTest(args=args):
                self.refused("barrowlift-upgrade", args,
                             "\"q.jgwj\" holds no table that tells its kind; "
                             "a new price file holds none, %s does: use "
                             "barrowlift-upgrade price" % kind)
        self.assertEqual(self.ok("barrowlift-upgrade", "price", "q.jgwj"),
                         "Ok: True\n")
        self.assertEqual(self.header_version("q.jgwj"), 100)

    def test_the_right_command_after_a_wrong_one(self):
        self.ok("barrowlift-sample", "project", "p.RXM", "0")
        self.refused("barrowlift-upgrade", ["price", "p.RXM"],
                     "\"p.RXM\" is a project, not a price file; use "
                     "barrowlift-upgrade project")
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "p.RXM"), "Ok: True\n")
        self.assertEqual(self.header_version("p.RXM"), 140)

    def test_the_other_programs_files(self):
        self.ok("barrowlift-sample", "project", "p.RMWT", "0")
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        self.ok("cairnlift-sample", "b.VHM", "10.00")
        self.ok("cairnlift-upgrade", "--backup-root", "h", "b.VHM")
        archive = "\"a.VHM\" is a project archive; use cairnlift-upgrade"
        container = ("\"p.RMWT\" is a container file (project, price file "
                     "or material library); use barrowlift-upgrade")
        cases = [
            ("barrowlift-upgrade", ["price", "a.VHM"], archive),
            ("barrowlift-upgrade", ["project", "140", "0", "a.VHM"], archive),
            ("barrowlift-upgrade", ["material", "0", "b.VHMX"],
             "\"b.VHMX\" is a project archive; use cairnlift-upgrade"),
            ("cairnlift-upgrade", ["p.RMWT"], container),
            ("cairnlift-upgrade", ["10.00", "p.RMWT"], container),
        ]
        for name, args, reason in cases:
            with self.subTest(program=name, args=args):
                self.refused(name, args, reason)

    def test_a_folder(self):
        os.mkdir(self.path("d.RMWT"))
        cases = [
            ("barrowlift-upgrade", ["project", "140", "d.RMWT"]),
            ("barrowlift-upgrade", ["project", "140", "0", "d.RMWT"]),
            ("barrowlift-upgrade", ["price", "d.RMWT"]),
            ("barrowlift-upgrade", ["material", "0", "d.RMWT"]),
            ("cairnlift-upgrade", ["d.RMWT"]),
            ("cairnlift-upgrade", ["10.00", "d.RMWT"]),
        ]
        for name, args in cases:
            with self.subTest(program=name, args=args):
                self.refused(name, args, "\"d.RMWT\" is a folder")

    def test_a_damaged_or_cut_short_file(self):
        self.ok("barrowlift-sample", "project", "whole.RXM", "0")
        self.head_of("whole.RXM", "head.RXM", 600)
        self.head_of("whole.RXM", "end.RXM", -32768)
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        self.head_of("a.VHM", "end.VHM", -30)
        cases = [
            ("barrowlift-upgrade", ["project", "140", "head.RXM"], "head.RXM"),
            ("barrowlift-upgrade", ["project", "140", "130", "head.RXM"],
             "head.RXM"),
            ("barrowlift-upgrade", ["material", "0", "head.RXM"], "head.RXM"),
            ("barrowlift-upgrade", ["project", "140", "0", "end.RXM"],
             "end.RXM"),
            ("cairnlift-upgrade", ["end.VHM"], "end.VHM"),
            ("cairnlift-upgrade", ["10.00", "end.VHM"], "end.VHM"),
        ]
        for name, args, file in cases:
            with self.subTest(program=name, args=args):
                self.refused(name, args,
                             "\"%s\" is damaged or cut short: " % file)

    def test_a_password_protected_container(self):
        self.ok("barrowlift-sample", "price", "s.jgwj", "secret")
        for args in (["price", "s.jgwj"], ["project", "140", "0", "s.jgwj"]):
            with self.subTest(args=args):
                self.refused("barrowlift-upgrade", args,
                             "\"s.jgwj\" is protected by a password; the "
                             "upgrade cannot open password-protected "
                             "containers")


def snapshot(folder):
    """Every file below folder (its SHA-256) and every folder, by path."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(top, name), folder)] = "folder"
        for name in files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = digest(path)
    return found


class CheckOptionTest(Scratch):
    """--check makes every check of a run before anything changes, says
    whether the upgrade would start, and changes nothing."""

    def checks(self, name, args, reason=None):
        """Runs name --check args: it starts (reason None) or gives reason
        as the run does; nothing in the folder changes."""
        before = snapshot(self.dir)
        p = self.run_program(name, "--check", *args)
        self.assertEqual(snapshot(self.dir), before)
        if reason is None:
            self.assertEqual((p.returncode, p.stdout, p.stderr),
                             (0, b"Check: the upgrade would start\n", b""))
        else:
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stdout, b"Check: the upgrade would not start\n")
            self.assertEqual(p.stderr.decode(), "%s: %s\n" % (name, reason))
            run = self.run_program(name, *args)
            self.assertEqual((run.returncode, run.stderr), (1, p.stderr))

    def test_what_would_start(self):
        self.ok("barrowlift-sample", "project", "p.RMWT", "0")
        self.ok("barrowlift-sample", "price", "q.jgwj")
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        # An earlier run's leftover stays too.
        with open(self.path("p.RMWT.~upgrade-Left01"), "wb") as f:
            f.write(b"left")
        cases = [("barrowlift-upgrade", ["project", "140", "p.RMWT"]),
                 ("barrowlift-upgrade", ["price", "q.jgwj"]),
                 ("cairnlift-upgrade", ["a.VHM"]),
                 ("cairnlift-upgrade", ["--backup-root", "h", "10.00",
                                        "a.VHM"])]
        for name, args in cases:
            with self.subTest(program=name, args=args):
                self.checks(name, args)
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "p.RMWT"), "Ok: True\n")
        self.assertEqual(self.ok("cairnlift-upgrade", "--backup-root", "h",
                                 "a.VHM"),
                         "Ok: True\nFile: a.VHMX\nBackup: h/Back/bak/a.bak\n")

    def test_why_not(self):
        self.ok("barrowlift-sample", "price", "q.jgwj")
        self.ok("barrowlift-upgrade", "price", "q.jgwj")
        self.ok("barrowlift-sample", "material", "c.clk")
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        cases = [
            # The program's own checks.
            ("barrowlift-upgrade", ["price", "q.jgwj"],
             "\"q.jgwj\" has version 100, it is upgraded already"),
            ("cairnlift-upgrade", ["12.00", "a.VHM"],
             "SOURCE_VERSION 12.00 contradicts the version of \"a.VHM\", "
             "which is 10.00"),
            # The library's.
            ("barrowlift-upgrade", ["project", "140", "130", "gone.RMWT"],
             "file not found: \"gone.RMWT\""),
            ("cairnlift-upgrade", ["10.00", "a.VHM@\\nothing\\"],
             "no PROFILE.INI and no table in data path \"\\nothing\\\""),
        ]
        for name, args, reason in cases:
            with self.subTest(program=name, args=args):
                self.checks(name, args, reason)
        # A flag that leaves the file alone starts nothing either.
        before = snapshot(self.dir)
        p = self.run_program("barrowlift-upgrade", "--check", "material", "1",
                             "c.clk")
        self.assertEqual((p.returncode, p.stdout, p.stderr.decode()),
                         (1, b"Check: the upgrade would not start\n",
                          "barrowlift-upgrade: FLAG 1: only FLAG 0 upgrades; "
                          "the file would be left alone\n"))
        self.assertEqual(snapshot(self.dir), before)


class CommandLineTest(Scratch):
    """The programs take their command lines as GNU programs do, and say
    each reason once, after the program's name only."""

    ALL = ("barrowlift-upgrade", "barrowlift-sample", "cairnlift-upgrade",
           "cairnlift-sample", "Hearthgate")

    def test_double_dash_ends_the_options(self):
        cases = [
            ("barrowlift-sample", ["price", "--", "-p.jgwj"], "-p.jgwj\n"),
            ("barrowlift-upgrade", ["price", "--", "-p.jgwj"], "Ok: True\n"),
            ("barrowlift-sample", ["version", "--", "-p.jgwj"], "100\n"),
            ("cairnlift-sample", ["--", "-a.VHD", "10.00"], "-a.VHD\n"),
            ("cairnlift-upgrade", ["--backup-root", "h", "--", "-a.VHD"],
             "Ok: True\nBackup: h/Back/bak/-a.bak\n"),
            ("Hearthgate", ["--", "permissions"], None),
        ]
        for name, args, out in cases:
            with self.subTest(program=name, args=args):
                shown = self.ok(name, *args)
                if out is not None:
                    self.assertEqual(shown, out)
        self.assertEqual(self.listing(), ["-a.VHD", "-p.jgwj", "h"])

    def test_a_negative_number_is_an_operand(self):
        self.ok("barrowlift-sample", "material", "m.clk")
        p = self.run_program("barrowlift-upgrade", "material", "-1", "m.clk")
        self.assertEqual((p.returncode, p.stdout), (1, b"Ok: False\n"))
        self.assertIn(b"FLAG -1: only FLAG 0 upgrades", p.stderr)

    def test_an_option_takes_its_value_after_equals(self):
        self.ok("cairnlift-sample", "a.VHD", "10.00")
        self.assertEqual(self.ok("cairnlift-upgrade", "--backup-root=h",
                                 "a.VHD"),
                         "Ok: True\nBackup: h/Back/bak/a.bak\n")
        self.assertTrue(os.path.isfile(self.path("h/Back/bak/a.bak")))

    def test_help_and_version_anywhere_before_double_dash(self):
        for name in self.ALL:
            help_text = self.ok(name, "--help")
            version = self.ok(name, "--version")
            self.assertTrue(help_text.startswith("usage: " + name + " "))
            cases = [(["-h"], help_text), (["-V"], version),
                     (["frob", "x", "--help"], help_text),
                     (["frob", "--version", "--help"], version),
                     (["x", "-h", "-V"], help_text)]
            for args, out in cases:
                with self.subTest(program=name, args=args):
                    self.assertEqual(self.ok(name, *args), out)
            with self.subTest(program=name, args="-- --help"):
                p = self.run_program(name, "--", "--help")
                self.assertNotEqual(p.returncode, 0)
                self.assertNotIn(b"usage:", p.stdout)
        self.assertEqual(self.listing(), [])

    def test_a_reason_follows_the_program_name_alone(self):
        # Reasons the libraries give.
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        cases = [
            ("barrowlift-upgrade", ["price", "missing.jgwj"],
             "file not found"),
            ("cairnlift-upgrade", ["10.00", "a.VHM@\\nothing\\"],
             "no PROFILE.INI and no table in data path"),
        ]
        for name, args, reason in cases:
            with self.subTest(program=name):
                p = self.run_program(name, *args)
                self.assertEqual((p.returncode, p.stdout), (1, b"Ok: False\n"))
                err = p.stderr.decode()
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(reason, err)
                self.assertTrue(err.startswith(name + ": "), err)
                self.assertNotIn("lift: ", err[len(name) + 2:])

    def test_an_archive_fault_is_shown_once(self):
        self.ok("cairnlift-sample", "a.VHD", "10.00")
        with open(self.path("a.VHD"), "rb") as f:
            data = bytearray(f.read())
        # The compression method of the entry "stGCKK", which the library's
        # reader meets more than once.
        data[2051] ^= 0xFF
        with open(self.path("a.VHD"), "wb") as f:
            f.write(data)
        p = self.run_program("cairnlift-upgrade", "--backup-root", "h",
                             "a.VHD")
        self.assertEqual((p.returncode, p.stdout), (1, b"Ok: False\n"))
        lines = p.stderr.decode().splitlines()
        self.assertIn("cairnlift-upgrade: Zip Error: Unknown Compression "
                      "Method", lines)
        self.assertEqual(len(lines), len(set(lines)), lines)

    def test_a_silent_end_says_how_the_library_ended(self):
        # The library's process is killed from outside: no reason comes,
        # the program names the signal.
        self.ok("barrowlift-sample", "project", "big.RMWT", "0", "50000")
        original = digest(self.path("big.RMWT"))
        for sig in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=sig):
                before = self.listing()
                p = subprocess.Popen(
                    [PROGRAMS["barrowlift-upgrade"], "project", "140",
                     "big.RMWT"], cwd=self.dir, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                start = time.monotonic()
                while not any(n.startswith("big.RMWT.~upgrade-") and
                              n not in before for n in self.listing()):
                    self.assertLess(time.monotonic() - start, WAIT_LIMIT_S)
                    time.sleep(0.001)
                with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                    child = int(f.read().split()[0])
                os.kill(child, sig)
                out, err = p.communicate(timeout=WAIT_LIMIT_S)
                self.assertEqual((p.returncode, out), (1, b"Ok: False\n"))
                self.assertIn("(signal %d, %s)" % (sig, signal.Signals(sig).name),
                              err.decode())
                self.assertEqual(digest(self.path("big.RMWT")), original)
                self.assertEqual(self.listing(), ["big.RMWT"])

    def test_a_library_that_ends_silently_is_named(self):
        # The program beside a library whose entries give no reason.
        folder = self.path("bin")
        os.mkdir(folder)
        shutil.copy(PROGRAMS["barrowlift-upgrade"], folder)
        shutil.copy(PROGRAMS["silent-barrowlift"],
                    os.path.join(folder, PROGRAMS["barrowlift-soname"]))
        self.ok("barrowlift-sample", "price", "p.jgwj")
        self.ok("barrowlift-sample", "material", "m.clk")
        # The end the library made itself gets the clean-up and the state
        # of the file as any other end.
        cases = [(["price", "p.jgwj"], "barrowlift-upgrade: the library "
                  "ended the process without a reason (exit code 3); p.jgwj "
                  "was left as it was; the run's temporary files were "
                  "removed\n"),
                 (["material", "0", "m.clk"], "barrowlift-upgrade: the "
                  "library returned 0 without a reason\n")]
        for args, err in cases:
            with self.subTest(args=args):
                p = subprocess.run(
                    [os.path.join(folder, "barrowlift-upgrade")] + args,
                    cwd=self.dir, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, timeout=WAIT_LIMIT_S)
                self.assertEqual((p.returncode, p.stdout), (1, b"Ok: False\n"))
                self.assertEqual(p.stderr.decode(), err)
                self.assertEqual(self.listing(), ["bin", "m.clk", "p.jgwj"])

    def test_compress_ends_with_a_newline_and_decompress_takes_it_back(self):
        for data in (b"", b"short", os.urandom(5000)):
            with self.subTest(size=len(data)):
                packed = subprocess.run(
                    [PROGRAMS["Hearthgate"], "compress"], input=data,
                    stdout=subprocess.PIPE, check=True,
                    timeout=WAIT_LIMIT_S).stdout
                # An empty input packs to nothing: no line to end.
                self.assertTrue(packed.endswith(b"\n") or
                                (data, packed) == (b"", b""), packed[-10:])
                back = subprocess.run(
                    [PROGRAMS["Hearthgate"], "decompress"], input=packed,
                    stdout=subprocess.PIPE, check=True,
                    timeout=WAIT_LIMIT_S).stdout
                self.assertEqual(back, data)


# The prefix that runs a program as user nobody (from root).
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
             "--"]
NOBODY = 65534
# The owner of the entries "another user" plants: a user id no one logs in
# as (root gives the entries away).
PLANTER = 4242


def copy_cairnlift_upgrade(folder):
    """Copies cairnlift-upgrade and its library into folder (made), where
    the program finds the library; returns the program's path."""
    os.makedirs(folder, exist_ok=True)
    source = os.path.dirname(PROGRAMS["cairnlift-upgrade"])
    for name in os.listdir(source):
        if name.startswith("libCairnlift.so") or name == "cairnlift-upgrade":
            shutil.copy(os.path.join(source, name), folder)
    return os.path.join(folder, "cairnlift-upgrade")


class BackupTest(Scratch):
    """cairnlift-upgrade's backup copy goes beside the file unless a root
    is asked for, and only where the user alone decides; a root that cannot
    take the copy is refused before anything changes, and a copy that fails
    all the same ends the program with exit 3 and the reason."""

    def acting_users(self):
        """The users the tests act as: the one running them, and nobody
        when that is root (programs then run from copies nobody can
        reach, since the build tree may be out of its reach)."""
        users = [os.geteuid()]
        if os.geteuid() == 0 and shutil.which("setpriv") is not None:
            users.append(NOBODY)
        return users

    def program_for(self, user):
        """The cairnlift-upgrade that user runs, and the prefix that runs it
        as user; skips the test when user cannot reach the scratch folder
        (a temporary folder inside a folder closed to other users)."""
        if user == os.geteuid():
            return [PROGRAMS["cairnlift-upgrade"]]
        if not hasattr(self, "_programs"):
            self._programs = tempfile.TemporaryDirectory(prefix="bl-bin-")
            self.addCleanup(self._programs.cleanup)
            os.chmod(self._programs.name, 0o755)
            copy_cairnlift_upgrade(self._programs.name)
        program = os.path.join(self._programs.name, "cairnlift-upgrade")
        os.chmod(self.dir, os.stat(self.dir).st_mode | 0o755)
        if subprocess.run(AS_NOBODY + ["sh", "-c", 'cd "$0" && test -x "$1"',
                                       self.dir, program],
                          timeout=WAIT_LIMIT_S).returncode != 0:
            self.skipTest("user nobody cannot reach %s and %s: a temporary "
                          "folder inside a folder closed to other users"
                          % (self.dir, program))
        return AS_NOBODY + [program]

    def upgrade(self, user, args, env=None, wrap=None):
        """Runs cairnlift-upgrade args as user in the scratch folder, with
        CAIRNLIFT_BACKUP_ROOT only as env sets it; wrap (a function of the
        command) may run it in a mount namespace of its own."""
        environment = dict(os.environ)
        environment.pop("CAIRNLIFT_BACKUP_ROOT", None)
        environment.update(env or {})
        command = self.program_for(user) + args
        return subprocess.run(
            wrap(command) if wrap else command, cwd=self.dir, env=environment,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=WAIT_LIMIT_S)

    def sample(self, name, user):
        """A version-10 archive of user's, in place of any file name."""
        self.clear(name, name + "X")
        self.ok("cairnlift-sample", name, "10.00")
        os.chown(self.path(name), user, user)

    def clear(self, *names):
        for name in names:
            if os.path.lexists(self.path(name)):
                os.remove(self.path(name))

    def mount_tmpfs(self, folder, options, prepare=""):
        """A wrapper for upgrade that runs the command in a mount namespace
        of its own, with a tmpfs mounted at folder (in the scratch folder)
        with options, after the shell commands prepare (run there as root);
        skips the test when no file system can be mounted here."""
        os.makedirs(self.path(folder), exist_ok=True)
        probe = subprocess.run(
            ["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs \"$0\"",
             self.path(folder)], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=WAIT_LIMIT_S)
        if shutil.which("unshare") is None or probe.returncode != 0:
            self.skipTest("cannot mount a file system here (needs root with "
                          "the right to mount): " + probe.stderr.decode())
        script = ("mount -t tmpfs -o \"$1\" tmpfs \"$0\" && %s && shift && "
                  "exec \"$@\"" % (prepare or "true"))
        return lambda command: (["unshare", "-m", "sh", "-c", script,
                                 self.path(folder), options] + command)

    def test_by_default_the_backup_goes_beside_the_file(self):
        # An installed-like layout: the program and its library in a folder
        # no one may write.
        program_folder = self.path("bin")
        program = copy_cairnlift_upgrade(program_folder)
        os.chmod(program_folder, 0o555)
        os.mkdir(self.path("work"))
        self.ok("cairnlift-sample", "work/a.VHM", "10.00")
        self.ok("cairnlift-sample", "b.VHD", "10.00")
        cases = [("work/a.VHM", self.dir,
                  "Ok: True\nFile: work/a.VHMX\n"
                  "Backup: work/Back/bak/a.bak\n"),
                 ("a.VHM", self.path("work"),
                  "Ok: True\nFile: a.VHMX\nBackup: ./Back/bak/a.bak\n"),
                 (self.path("b.VHD"), self.path("work"),
                  "Ok: True\nBackup: %s/Back/bak/b.bak\n" % self.dir)]
        for file, cwd, out in cases:
            with self.subTest(file=file):
                if not os.path.exists(os.path.join(cwd, file)):
                    self.ok("cairnlift-sample", file, "10.00", cwd=cwd)
                environment = dict(os.environ)
                environment.pop("CAIRNLIFT_BACKUP_ROOT", None)
                p = subprocess.run([program, file], cwd=cwd, env=environment,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE,
                                   timeout=WAIT_LIMIT_S)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout.decode(), out)
                if os.path.exists(self.path("work/a.VHMX")):
                    os.remove(self.path("work/a.VHMX"))
        self.assertTrue(os.path.isfile(self.path("work/Back/bak/a.bak")))
        self.assertTrue(os.path.isfile(self.path("Back/bak/b.bak")))
        self.assertNotIn("Back", os.listdir(program_folder))
        os.chmod(program_folder, 0o755)

    def refused(self, root, in_the_way, user=None, wrap=None, file="a.VHM"):
        """Runs cairnlift-upgrade on file as user with root given each way
        ("" for the default: the file's folder); each must fail with exit 1
        naming in_the_way, and change nothing."""
        user = os.geteuid() if user is None else user
        if not os.path.exists(self.path(file)):
            self.sample(file, user)
        ways = [("--backup-root", ["--backup-root", root], {}),
                ("--backup-root", ["--backup-root=" + root], {}),
                ("CAIRNLIFT_BACKUP_ROOT", [], {"CAIRNLIFT_BACKUP_ROOT": root})]
        if root == "":
            ways = [("", [], {})]
        for given, args, env in ways:
            with self.subTest(root=root, given=given, args=args, user=user):
                before = snapshot(self.dir)
                p = self.upgrade(user, args + [file], env, wrap)
                self.assertEqual((p.returncode, p.stdout), (1, b"Ok: False\n"),
                                 p.stderr)
                err = p.stderr.decode()
                self.assertTrue(err.startswith(
                    "cairnlift-upgrade: %sthe backup copy cannot be written "
                    "to " % ("%s '%s': " % (given, root) if given else "")),
                    err)
                self.assertIn(in_the_way, err)
                self.assertTrue(err.endswith("; nothing was changed\n"), err)
                self.assertEqual(snapshot(self.dir), before)

    def test_a_root_that_cannot_be_written_is_refused(self):
        cases = [("file", "file", "file is a file"),
                 ("root", "root/Back", "root/Back is a file"),
                 ("deep", "deep/Back/bak", "deep/Back/bak is a file"),
                 ("file/under", "file", "file is a file"),
                 ("kept", "kept/Back/bak/a.bak/", "kept/Back/bak/a.bak is a "
                                                 "folder")]
        for root, blocker, in_the_way in cases:
            with self.subTest(root=root):
                if blocker.endswith("/"):
                    os.makedirs(self.path(blocker))
                else:
                    os.makedirs(os.path.dirname(self.path(blocker)),
                                exist_ok=True)
                    with open(self.path(blocker), "wb") as f:
                        f.write(b"in the way")
                self.refused(root, in_the_way)

    def test_a_root_without_write_permission_is_refused(self):
        user = self.acting_users()[-1]
        if user == 0:
            self.skipTest("root, and no setpriv to act as another user")
        os.makedirs(self.path("locked/Back"))
        os.makedirs(self.path("sealed"))
        for folder in ("locked/Back", "sealed"):
            os.chmod(self.path(folder), 0o555)
        try:
            self.sample("a.VHM", user)
            os.chmod(self.dir, 0o755)
            for root, in_the_way in (("locked", "locked/Back may not be "
                                      "written"),
                                     ("sealed/new", "sealed may not be "
                                      "written")):
                self.refused(root, in_the_way, user)
        finally:
            for folder in ("locked/Back", "sealed"):
                os.chmod(self.path(folder), 0o755)

    def test_another_users_folder_or_link_on_the_way_is_refused(self):
        # In a shared folder (sticky, as /tmp) another user made Back and
        # Back/bak (open to everyone) and planted a link at the backup's
        # name leading to a file of the owner, or planted a link at Back
        # leading to a private folder of the owner; the owner (root, or
        # nobody) upgrades a file there.
        if os.geteuid() != 0:
            self.skipTest("needs root to plant another user's entries")
        shared = self.path("shared")
        mine = self.path("mine")
        for user in self.acting_users():
            for root, planted in (("", "Back/bak/a.bak"),
                                  ("shared", "Back/bak/a.bak"),
                                  ("shared", "Back")):
                for folder in (shared, mine):
                    shutil.rmtree(folder, ignore_errors=True)
                    os.mkdir(folder)
                os.chmod(shared, 0o1777)
                os.chown(mine, user, user)
                os.chmod(mine, 0o700)
                secret = os.path.join(mine, "secret.bak")
                with open(secret, "wb") as f:
                    f.write(b"mine")
                os.chown(secret, user, user)
                if planted != "Back":
                    os.makedirs(os.path.join(shared, "Back/bak"))
                    os.chmod(os.path.join(shared, "Back/bak"), 0o777)
                    for folder in ("Back", "Back/bak"):
                        os.chown(os.path.join(shared, folder), PLANTER,
                                 PLANTER)
                link = os.path.join(shared, planted)
                os.symlink(secret if planted != "Back" else mine, link)
                os.lchown(link, PLANTER, PLANTER)
                with self.subTest(user=user, root=root, planted=planted):
                    self.refused(root, '/shared/Back" belongs to another user',
                                 user, file="shared/a.VHM")
                    with open(secret, "rb") as f:
                        self.assertEqual(f.read(), b"mine")
                    self.assertEqual(os.listdir(mine), ["secret.bak"])

    def test_root_upgrading_another_users_file(self):
        # The file's own folder is that user's to decide: refused as the
        # backup root. A root of root's own takes the copy, which stays
        # root's and private (the other user's file gives it no owner).
        if os.geteuid() != 0:
            self.skipTest("needs root to upgrade another user's file")
        os.mkdir(self.path("theirs"))
        os.chown(self.path("theirs"), PLANTER, PLANTER)
        self.refused("", '/theirs" belongs to another user', 0,
                     file="theirs/a.VHM")
        os.chown(self.path("theirs/a.VHM"), PLANTER, PLANTER)
        os.chmod(self.path("theirs/a.VHM"), 0o644)
        p = self.upgrade(0, ["--backup-root", "mine", "theirs/a.VHM"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout, b"Ok: True\nFile: theirs/a.VHMX\n"
                                   b"Backup: mine/Back/bak/a.bak\n")
        result = os.stat(self.path("theirs/a.VHMX"))
        self.assertEqual((result.st_uid, result.st_mode & 0o777),
                         (PLANTER, 0o644))
        backup = os.stat(self.path("mine/Back/bak/a.bak"))
        self.assertEqual((backup.st_uid, backup.st_mode & 0o777), (0, 0o600))

    def test_a_root_that_cannot_take_the_copy_is_refused(self):
        # A file system of the kernel's that keeps no files, a read-only
        # Back/bak, a file system without room for a copy. Root may write
        # any folder of a file system that may be written at all: its
        # read-only Back/bak is a read-only file system.
        for user in self.acting_users():
            self.sample("a.VHM", user)
            for view in ("/proc", "/sys"):
                self.refused(view, view + (
                    " is on a file system that keeps no files"
                    if user == 0 and view == "/proc" else ""), user)
        for user in self.acting_users():
            shutil.rmtree(self.path("Back"), ignore_errors=True)
            os.makedirs(self.path("Back/bak"))
            for folder in ("Back", "Back/bak"):
                os.chown(self.path(folder), user, user)
            self.sample("a.VHM", user)
            with self.subTest(user=user, bak="read-only"):
                reason = "Back/bak may not be written"
                if user == 0:
                    self.refused("", reason, user, self.mount_tmpfs(
                        "Back/bak", "ro"))
                else:
                    os.chmod(self.path("Back/bak"), 0o555)
                    self.refused("", reason, user)
        shutil.rmtree(self.path("Back"), ignore_errors=True)
        for user in self.acting_users():
            with self.subTest(user=user, room="none"):
                self.sample("a.VHM", user)
                size = os.path.getsize(self.path("a.VHM"))
                # One page, taken by a file.
                self.refused("small", "has no room for a copy of %d bytes"
                             % size, user, self.mount_tmpfs(
                                 "small", "size=4k,uid=%d" % user,
                                 "head -c 4096 /dev/zero >small/full"))

    def test_a_copy_that_fails_during_the_run_ends_with_exit_3(self):
        # The checks pass (Back/bak is there, with room), but the file system
        # has no entry left for the copy: the archive is upgraded, without
        # a backup. Another user works in a shared folder (as /tmp).
        for user in self.acting_users():
            with self.subTest(user=user):
                self.sample("a.VHM", user)
                if user != os.geteuid():
                    os.chmod(self.dir, 0o1777)
                p = self.upgrade(
                    user, ["--backup-root", "full", "a.VHM"],
                    wrap=self.mount_tmpfs(
                        "full", "nr_inodes=3,uid=%d" % user,
                        "mkdir -p full/Back/bak && chown -R %d full" % user))
                self.assertEqual((p.returncode, p.stdout),
                                 (3, b"Ok: True\nFile: a.VHMX\n"), p.stderr)
                err = p.stderr.decode()
                self.assertTrue(err.startswith(
                    'cairnlift-upgrade: no backup copy was written to '
                    '"full/Back/bak/a.bak": '), err)
                self.assertIn("No space left on device", err)
                self.assertIn("a.VHMX", self.listing())
                self.assertNotIn("a.VHM", self.listing())


class LocaleTest(Scratch):
    """File names on disk are in the locale's character set; links reach
    their targets whatever the targets' names."""

    @classmethod
    def setUpClass(cls):
        cls._locales = tempfile.TemporaryDirectory(prefix="bl-locales-")
        try:
            built = subprocess.run(
                ["localedef", "-i", "zh_CN", "-f", "GBK",
                 os.path.join(cls._locales.name, "zh_CN.GBK")],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                timeout=WAIT_LIMIT_S)
            cls.locale_error = None if built.returncode == 0 else \
                built.stdout.decode(errors="replace")
        except FileNotFoundError:
            cls.locale_error = "localedef is not installed"

    @classmethod
    def tearDownClass(cls):
        cls._locales.cleanup()

    def gbk_locale(self):
        if self.locale_error is not None:
            self.skipTest("no GBK locale: " + self.locale_error)
        return {"LOCPATH": self._locales.name, "LC_ALL": "zh_CN.GBK"}

    def test_a_gbk_locale_upgrades_the_gbk_named_file_not_its_twin(self):
        env = self.gbk_locale()
        # Each file has a UTF-8-named twin that must stay as it was.
        self.ok("barrowlift-sample", "project", "a.RMWT", "0")
        self.ok("cairnlift-sample", "a.VHM", "10.00")
        for name in ("项目.RMWT", "工程.VHM"):
            stem = "a" + os.path.splitext(name)[1]
            with open(self.path(stem), "rb") as f:
                content = f.read()
            for spelling in (name.encode(), gbk(name)):
                with open(os.path.join(self.dir.encode(), spelling), "wb") as f:
                    f.write(content)
            os.remove(self.path(stem))
        twins = {n: digest(self.path(n)) for n in ("项目.RMWT", "工程.VHM")}

        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 gbk("项目.RMWT"), env=env), "Ok: True\n")
        p = self.run_program("cairnlift-upgrade", "--backup-root",
                             gbk("备份"), gbk("工程.VHM"), env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, gbk("Ok: True\nFile: 工程.VHMX\n"
                                       "Backup: 备份/Back/bak/工程.bak\n"))

        on_disk = sorted(os.listdir(self.dir.encode()))
        self.assertEqual(on_disk, sorted([
            gbk("项目.RMWT"), gbk("工程.VHMX"), gbk("备份"),
            "项目.RMWT".encode(), "工程.VHM".encode()]))
        self.assertEqual(int(self.ok("barrowlift-sample", "version",
                                     gbk("项目.RMWT"), env=env)), 140)
        self.assertTrue(os.path.isfile(os.path.join(
            self.dir.encode(), gbk("备份/Back/bak/工程.bak"))))
        self.assertEqual({n: digest(self.path(n)) for n in twins}, twins)

    def test_a_run_stopped_in_utf8_is_finished_in_gbk(self):
        # What a run in a UTF-8 locale leaves when it stops in its commit,
        # and the re-run in a GBK locale given the name as its bytes on
        # disk: it finishes the job and ends with one result.
        env = self.gbk_locale()
        here = self.dir.encode()

        def on_disk(name):
            return os.path.join(here, name.encode())

        # A protected project stopped between its result's new name and
        # the removal of its old name.
        self.ok("cairnlift-sample", "工程.VHM", "10.00")
        with open(on_disk("工程.VHM"), "rb") as f:
            original = f.read()
        self.ok("cairnlift-upgrade", "--backup-root", "h", "工程.VHM")
        with open(on_disk("工程.VHM"), "wb") as f:
            f.write(original)
        # The backup copy it had staged, which the record names.
        backup = on_disk("h/Back/bak/工程.bak")
        staged = backup + b".~upgrade-Stg001"
        os.rename(backup, staged)
        self.write_own(on_disk("工程.VHM.~upgrade-Rec001"), upgrade_record(
            b"protected result", b".VHMX",
            digest(on_disk("工程.VHMX")).encode(),
            hashlib.sha256(original).hexdigest().encode(), staged, backup,
            digest(staged).encode()))
        # A project whose commit into part files stopped before the first
        # part took the file's place: the new later part is there.
        self.ok("barrowlift-sample", "project", "项目.RMWT", "0")
        # A later part: a part header (the first part's) and its pages.
        with open(on_disk("项目.RMWT"), "rb") as f:
            new_part = f.read(280) + b"a new part"
        self.write_own(on_disk("项目.RMWT1"), new_part)
        self.write_own(on_disk("项目.RMWT.~upgrade-Rec002"), upgrade_record(
            b"part numbers", b"1",
            hashlib.sha256(new_part).hexdigest().encode()))

        p = self.run_program("cairnlift-upgrade", "--backup-root", "h",
                             "工程.VHM".encode(), env=env)
        self.assertEqual((p.returncode, p.stdout),
                         (0, "Ok: True\nFile: 工程.VHMX\nBackup: "
                             "h/Back/bak/工程.bak\n".encode()), p.stderr)
        self.assertEqual(self.ok("barrowlift-upgrade", "project", "140",
                                 "项目.RMWT".encode(), env=env), "Ok: True\n")
        self.assertEqual(sorted(os.listdir(here)),
                         sorted([b"h", "工程.VHMX".encode(),
                                 "项目.RMWT".encode()]))
        self.assertEqual(self.header_version("项目.RMWT"), 140)
        self.assertEqual(os.listdir(on_disk("h/Back/bak")),
                         ["工程.bak".encode()])

    def write_own(self, path, data):
        """Writes a file only its owner may write, as a run writes its
        records."""
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o600)

    def test_a_link_into_a_folder_without_a_code_page_936_form_is_followed(self):
        # The UTF-8 bytes of the first name happen to be well-formed code
        # page 936 text, those of the second do not.
        for n, name in enumerate(["\U0001F600", "\U0001F600 한"]):
            with self.subTest(folder=name):
                # The programs take no such name: the files are made
                # elsewhere.
                os.mkdir(self.path("f"))
                self.ok("barrowlift-sample", "project", "f/p.RMWT", "0")
                self.ok("cairnlift-sample", "f/a.VHM", "10.00")
                folder = self.path(name)
                os.rename(self.path("f"), folder)
                here = self.path(str(n))
                os.mkdir(here)
                os.symlink(os.path.join(folder, "p.RMWT"),
                           os.path.join(here, "p.RMWT"))
                os.symlink(os.path.join(folder, "a.VHM"),
                           os.path.join(here, "a.VHM"))

                self.assertEqual(self.ok("barrowlift-upgrade", "project",
                                         "140", "p.RMWT", cwd=here),
                                 "Ok: True\n")
                self.assertEqual(
                    self.ok("cairnlift-upgrade", "--backup-root", "host",
                            "a.VHM", cwd=here),
                    "Ok: True\nFile: %s\nBackup: host/Back/bak/a.bak\n"
                    % os.path.join(folder, "a.VHMX"))
                self.assertEqual(self.listing(folder), ["a.VHMX", "p.RMWT"])
                self.assertEqual(self.listing(here),
                                 ["a.VHM", "host", "p.RMWT"])
                self.assertTrue(os.path.islink(os.path.join(here, "p.RMWT")))
                self.assertEqual(self.header_version(
                    os.path.join(here, "p.RMWT")), 140)
                self.assertTrue(os.path.isfile(
                    os.path.join(here, "host/Back/bak/a.bak")))

    def test_a_link_target_over_255_bytes_is_refused(self):
        cases = [
            ("barrowlift-upgrade", ["project", "140", "p.RMWT"], "p.RMWT",
             ["barrowlift-sample", "project", "p.RMWT", "0"]),
            ("cairnlift-upgrade", ["--backup-root", "host", "a.VHM"], "a.VHM",
             ["cairnlift-sample", "a.VHM", "10.00"]),
        ]
        for name, args, link, sample in cases:
            with self.subTest(program=name):
                folder = self.path(name, *["d" * 60] * 4)
                os.makedirs(folder)
                target = os.path.join(folder, link)
                self.ok(*sample, cwd=folder)
                os.symlink(target, self.path(link))
                with open(target, "rb") as f:
                    before = f.read()
                p = self.run_program(name, *args)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, b"Ok: False\n")
                self.assertEqual(
                    p.stderr.decode(),
                    "%s: FILE '%s': it links to %s, %d bytes in code page "
                    "936, the libraries take at most 255\n"
                    % (name, link, target, len(target)))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(os.listdir(folder)), [link])
                self.assertNotIn("host", self.listing())


if __name__ == "__main__":
    # The programs' handling of stop signals is under test: they start with
    # the signals' default actions, also when this runner was started
    # ignoring some (a job a script starts with "&" ignores SIGINT).
    for stop in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(stop, signal.SIG_DFL)
    args = sys.argv[1:]
    while args and "=" in args[0]:
        name, path = args.pop(0).split("=", 1)
        PROGRAMS[name] = path
    if args and args[0] == "--":
        args.pop(0)
    unittest.main(argv=[sys.argv[0]] + args)
