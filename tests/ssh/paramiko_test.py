"""paramiko (Debian python3-paramiko) against vx-cli-host over SSH:
invoke_shell and exec_command as automation scripts use them, logins by
password and key, and the requests the server refuses.

    python3 paramiko_test.py VX_CLI_HOST
Exit status 77 when paramiko is not installed."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import paramiko
except ImportError:
    print("paramiko is not installed (Debian python3-paramiko)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vx_host import VxHost  # noqa: E402

HOST_BINARY = None
ROOT = "Valdrex>"


def read_until(channel, needle, limit=15.0):
    """Everything the channel sends until the needle; fails after limit."""
    got = b""
    deadline = time.monotonic() + limit
    channel.settimeout(0.2)
    while needle.encode() not in got:
        if time.monotonic() > deadline:
            raise AssertionError("no %r in %r" % (needle, got))
        try:
            data = channel.recv(4096)
        except socket.timeout:
            continue
        if not data:
            raise AssertionError("the channel ended before %r: %r" % (needle, got))
        got += data
    return got.decode()


class Paramiko(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = VxHost(HOST_BINARY).__enter__()
        # The client knows the host key (strict checking).
        key = paramiko.Ed25519Key.from_private_key_file(os.path.join(cls.host.dir, "host_key"))
        cls.known = ("[127.0.0.1]:%d" % cls.host.port, key)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                        os.path.join(cls.host.dir, "id")], check=True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                        os.path.join(cls.host.dir, "other")], check=True)
        with open(os.path.join(cls.host.dir, "id.pub"), encoding="ascii") as src, \
                open(os.path.join(cls.host.dir, "keys", "valdrex"), "w", encoding="ascii") as dst:
            dst.write(src.read())
        os.chmod(os.path.join(cls.host.dir, "keys", "valdrex"), 0o600)

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def client(self, user="valdrex", password=VxHost.password, pkey=None):
        c = paramiko.SSHClient()
        c.get_host_keys().add(self.known[0], "ssh-ed25519", self.known[1])
        c.set_missing_host_key_policy(paramiko.RejectPolicy())
        c.connect("127.0.0.1", port=self.host.port, username=user, password=password, pkey=pkey,
                  look_for_keys=False, allow_agent=False, timeout=10, banner_timeout=10,
                  auth_timeout=20)
        self.addCleanup(c.close)
        return c

    def test_invoke_shell(self):
        chan = self.client().invoke_shell(term="vt100", width=100, height=30)
        self.assertTrue(read_until(chan, ROOT).endswith("\r\n\r\n" + ROOT))
        # Scripts send LF for Enter; so do they CR.
        chan.send("enable\n")
        self.assertEqual(read_until(chan, "Valdrex#"), "enable\r\nValdrex#")
        chan.send("config\r")
        self.assertEqual(read_until(chan, "Valdrex(config)#"), "config\r\nValdrex(config)#")
        chan.send("aal\nl3_tm\nvoq_drop_ena 0 3 4 5\nshow voq_drop_ena 0 3 4\n")
        shown = read_until(chan, "(5)\r\nValdrex(config-aal-l3_tm)#")
        self.assertIn("l3_tm_voq_drop_ena: device 0, port_id 3, voq_id 4\r\n  ena = 0x00000005 (5)",
                      shown)
        chan.resize_pty(width=120, height=40)
        chan.send("end\nlogout\n")
        read_until(chan, "logout\r\n")
        self.assertEqual(chan.recv_exit_status(), 0)

    def test_exec_command(self):
        c = self.client()
        _, out, err = c.exec_command("enable\nconfig\nshow error 1", timeout=15)
        self.assertEqual(out.read().decode(),
                         "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#show error 1\r\n"
                         "Error Show Set to 1\r\nValdrex(config)#\r\n")
        self.assertEqual(out.channel.recv_exit_status(), 0)
        self.assertEqual(err.read(), b"")
        _, out, err = c.exec_command("enable\nconfig\nshow error 9\nlist", timeout=15)
        out.read()
        self.assertEqual(out.channel.recv_exit_status(), 1)
        self.assertEqual(err.read().decode(),
                         "exec line 3: show error 9: Command not found (code 5)\n")

    def test_exec_holding_a_nul_runs_nothing(self):
        # Used to run the text before the NUL ("enable") and exit 0.
        c = self.client()
        for command in (b"enable\0config", b"\0" + b"list\n" * 10000):
            _, out, err = c.exec_command(command, timeout=15)
            self.assertEqual(out.read(), b"")
            self.assertEqual(out.channel.recv_exit_status(), 1)
            self.assertEqual(err.read().decode(),
                             "exec: not run: the command holds a NUL character\n")

    def test_key_logins(self):
        ok = paramiko.Ed25519Key.from_private_key_file(os.path.join(self.host.dir, "id"))
        c = self.client(password=None, pkey=ok)
        _, out, _ = c.exec_command("list", timeout=15)
        self.assertIn("logout", out.read().decode())
        self.assertEqual(out.channel.recv_exit_status(), 0)
        other = paramiko.Ed25519Key.from_private_key_file(os.path.join(self.host.dir, "other"))
        with self.assertRaises(paramiko.AuthenticationException):
            self.client(password=None, pkey=other)

    def test_wrong_password_and_unknown_account(self):
        for user, password in (("valdrex", "wrong"), ("nobody", VxHost.password)):
            with self.assertRaises(paramiko.AuthenticationException):
                self.client(user=user, password=password)

    def test_refused_requests(self):
        transport = self.client().get_transport()
        with self.assertRaises(paramiko.ChannelException):
            transport.open_channel("direct-tcpip", ("127.0.0.1", 22), ("127.0.0.1", 40000),
                                   timeout=10)
        with self.assertRaises(paramiko.SSHException):
            transport.request_port_forward("127.0.0.1", 0)
        chan = transport.open_session(timeout=10)
        with self.assertRaises(paramiko.SSHException):
            chan.invoke_subsystem("sftp")  # refused; paramiko closes the channel then
        # Right after, before that close has reached the server, the next
        # channel opens and runs a command.
        chan = transport.open_session(timeout=10)
        chan.exec_command("enable")
        self.assertEqual(chan.recv_exit_status(), 0)
        # No other channel while a session runs.
        shell = transport.open_session(timeout=10)
        shell.get_pty()
        shell.invoke_shell()
        read_until(shell, ROOT)
        with self.assertRaises(paramiko.ChannelException):
            transport.open_session(timeout=10)
        shell.send("logout\n")
        self.assertEqual(shell.recv_exit_status(), 0)

def telnet_login(port, password):
    """A telnet session logged in as valdrex at the root prompt."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=15)
    got = b""
    for needle, answer in ((b"User:", b"valdrex\r"), (b"Password:", password.encode() + b"\r"),
                           (ROOT.encode(), None)):
        deadline = time.monotonic() + 15
        while needle not in got:
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (needle, got))
            data = sock.recv(4096)
            if not data:
                raise AssertionError("telnet closed before %r: %r" % (needle, got))
            got += data
        got = got[got.index(needle) + len(needle):]
        if answer is not None:
            sock.sendall(answer)
    return sock


def telnet_type(sock, line, prompt):
    sock.sendall(line.encode() + b"\r")
    got = b""
    deadline = time.monotonic() + 15
    while prompt.encode() not in got:
        if time.monotonic() > deadline:
            raise AssertionError("no %r in %r" % (prompt, got))
        data = sock.recv(4096)
        if not data:
            raise AssertionError("telnet closed before %r: %r" % (prompt, got))
        got += data
    return got.decode()


class SessionsAcrossTransports(unittest.TestCase):
    """An SSH and a telnet session of one host see each other in "show
    users"; the telnet one ends the SSH one; both are in the audit trail."""

    def test_show_users_and_clear_session(self):
        audit_dir = tempfile.mkdtemp(prefix="vx-audit-")
        self.addCleanup(shutil.rmtree, audit_dir, True)
        audit = os.path.join(audit_dir, "audit.log")
        with VxHost(HOST_BINARY, "--telnet", "0", "--audit", audit, "--idle-time", "0") as host:
            telnet_port = int(re.search(r"telnet on port (\d+)", host.output).group(1))
            ssh = paramiko.SSHClient()
            ssh.set_missing_host_key_policy(paramiko.AutoAddPolicy())
            ssh.connect("127.0.0.1", port=host.port, username="valdrex", password=host.password,
                        look_for_keys=False, allow_agent=False, timeout=10, banner_timeout=10,
                        auth_timeout=20)
            self.addCleanup(ssh.close)
            chan = ssh.invoke_shell(term="vt100", width=120, height=40)
            read_until(chan, ROOT)
            chan.send("enable\n")
            read_until(chan, "Valdrex#")

            sock = telnet_login(telnet_port, host.password)
            self.addCleanup(sock.close)
            telnet_type(sock, "enable", "Valdrex#")
            shown = telnet_type(sock, "show users", "Valdrex#")
            # SSH's peer says its port too.
            rows = re.findall(r"^([ *]) +(\d+) valdrex +4 (\w+) +(\S+)(?: port \d+)? +1 ", shown,
                              re.M)
            self.assertEqual(sorted((r[0], r[2], r[3]) for r in rows),
                             [(" ", "ssh", "127.0.0.1"), ("*", "telnet", "127.0.0.1")], shown)
            ssh_number = [r[1] for r in rows if r[2] == "ssh"][0]

            ended = telnet_type(sock, "clear session " + ssh_number, "Valdrex#")
            self.assertIn("Session %s ended" % ssh_number, ended)
            told = read_until(chan, "Session ended by session")
            self.assertIn("\r\nSession ended by session", told)
            deadline = time.monotonic() + 15
            while not chan.closed and not chan.exit_status_ready():
                self.assertLess(time.monotonic(), deadline, "the SSH session goes on")
                time.sleep(0.05)
            after = telnet_type(sock, "show users", "Valdrex#")
            self.assertNotIn(" ssh ", after)
            sock.sendall(b"logout\r")

            deadline = time.monotonic() + 15
            text = ""
            while "reason=cleared" not in text and time.monotonic() < deadline:
                time.sleep(0.05)
                with open(audit, encoding="utf-8") as f:
                    text = f.read()
            self.assertRegex(text, r"auth: login session=\d+ account=\"valdrex\" privilege=4 "
                                   r"transport=ssh peer=\"127\.0\.0\.1 port \d+\"")
            self.assertRegex(text, r"command: line session=%s .*transport=ssh .*line=\"enable\""
                             % ssh_number)
            self.assertRegex(text, r"auth: end session=%s .*transport=ssh .*reason=cleared"
                             % ssh_number)


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
