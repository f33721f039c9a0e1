"""The project's Netmiko driver (contrib/netmiko/vx_cli_netmiko.py, with
Debian's python3-netmiko 2.4.2) against vx-cli-host over SSH and telnet:
connect, show, configure a module node, refused lines raised or flagged,
leave the configuration, disconnect.

    python3 netmiko_driver_test.py VX_CLI_HOST
Exit status 77 when Netmiko is not installed."""
import os
import sys
import unittest

try:
    from netmiko import ConnectHandler
    from netmiko.ssh_exception import NetMikoAuthenticationException
except ImportError:
    print("Netmiko is not installed (Debian python3-netmiko)")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "ssh"))
sys.path.insert(0, os.path.join(SOURCE, "contrib", "netmiko"))
from vx_host import VxHost  # noqa: E402
import vx_cli_netmiko  # noqa: E402
from vx_cli_netmiko import VxCliRefusal, VxCliSSH, VxCliTelnet  # noqa: E402

HOST_BINARY = None

# Lines refused in the module node l3_tm (entered by "aal", "l3_tm"), with
# the CLI's reason.
REFUSED = [
    (["aal", "l3_tm", "bogus 1"], "bogus 1", "Command not found"),
    (["aal", "l3_tm", "voq_drop_ena 0 5"], "voq_drop_ena 0 5", "Command not complete"),
    (["aal", "l3"], "l3", "Ambiguous command"),
    (["reg_op field 0xf3000000 4 7"], "reg_op field 0xf3000000 4 7", "Invalid parameter"),
]


class Driver:
    """The cases, run over SSH and over telnet (the subclasses)."""
    hostname = "Valdrex"

    @classmethod
    def setUpClass(cls):
        cls.host = VxHost(HOST_BINARY, "--telnet", "0", "--bind", "127.0.0.1",
                          "--hostname", cls.hostname).__enter__()
        match = cls.host.wait_for(r"vx-cli-host: telnet on port (\d+)\n")
        if match is None:
            cls.host.__exit__(None, None, None)
            raise RuntimeError("no telnet port: " + cls.host.output)
        cls.telnet_port = int(match.group(1))

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def connect(self, **kwargs):
        args = dict(host="127.0.0.1", port=self.port(), username="valdrex",
                    password=VxHost.password, timeout=60)
        args.update(kwargs)
        if "device_type" in args:
            conn = ConnectHandler(**args)
        else:
            conn = self.cls(**args)
        self.addCleanup(conn.disconnect)
        return conn

    def test_session_through_the_modes(self):
        conn = self.connect(device_type=self.device_type)
        self.assertIsInstance(conn, self.cls)
        self.assertEqual(conn.protocol, self.protocol)
        self.assertEqual(conn.base_prompt, self.hostname)
        self.assertEqual(conn.find_prompt(), self.hostname + ">")
        self.assertFalse(conn.check_enable_mode())
        # A command's output, without the echo and the prompt.
        self.assertEqual(conn.send_command("list"),
                         "  history \n  list \n  logout \n  enable \n"
                         "  terminal length <0-512> \n  terminal width <0-512> \n")
        self.assertIsNone(conn.last_refusal)
        conn.enable()
        self.assertEqual(conn.find_prompt(), self.hostname + "#")
        conn.config_mode()
        self.assertEqual(conn.find_prompt(), self.hostname + "(config)#")
        self.assertTrue(conn.check_config_mode())
        # The longest answer, a dump of 65535 words, four to a line, whole.
        lines = conn.send_command("reg_op read 0xf3000000 65535").split("\n")
        self.assertEqual(len(lines), 1 + 16384)
        self.assertEqual(lines[1], "f3000000: 00000000 00000000 00000000 00000000 ")
        self.assertEqual(lines[-1], "f303fff0: 00000000 00000000 00000000 ")
        # Into a module node and a value set there.
        out = conn.send_config_set(["aal", "l3_tm", "voq_drop_ena 0 5 6 9"],
                                   exit_config_mode=False)
        self.assertIn(self.hostname + "(config-aal)#l3_tm\n", out)
        self.assertEqual(conn.find_prompt(), self.hostname + "(config-aal-l3_tm)#")
        self.assertEqual(conn.send_command("show voq_drop_ena 0 5 6"),
                         "l3_tm_voq_drop_ena: device 0, port_id 5, voq_id 6\n"
                         "  ena = 0x00000009 (9)")
        # Paging is off: the node's listing comes whole, past a screenful of
        # the SSH terminal (80 x 24).
        out = conn.send_command("list")
        self.assertNotIn("--More--", out)
        self.assertGreater(len(out.splitlines()), 24)
        self.assertIn("  show voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> \n", out)
        # Out of the module node: "end" leads to the root, "enable" back to "#".
        conn.exit_config_mode()
        self.assertEqual(conn.find_prompt(), self.hostname + "#")
        self.assertFalse(conn.check_config_mode())
        conn.exit_config_mode()  # nothing to leave
        self.assertEqual(conn.find_prompt(), self.hostname + "#")
        conn.disconnect()
        self.assertFalse(conn.is_alive())

    def test_refused_lines_are_raised_and_flagged(self):
        conn = self.connect()
        self.assertEqual(conn.device_type, self.device_type)
        conn.enable()
        for lines, line, reason in REFUSED:
            with self.subTest(line=line):
                with self.assertRaises(VxCliRefusal) as caught:
                    conn.send_config_set(lines + ["voq_drop_ena 0 4 6 7"])
                self.assertEqual(caught.exception.command, line)
                self.assertEqual(caught.exception.message, reason)
                self.assertIn("  !" + reason + "\n", caught.exception.output)
                self.assertEqual(conn.last_refusal, reason)
                # The configuration was left, back at "#".
                self.assertEqual(conn.find_prompt(), self.hostname + "#")
        # The line after a refused one was never sent: 7 was not written.
        conn.send_config_set(["aal", "l3_tm"], exit_config_mode=False)
        self.assertIn("ena = 0x00000000 (0)", conn.send_command("show voq_drop_ena 0 4 6"))
        # Flagged, not raised, by send_command; raised on request.
        out = conn.send_command("show")
        self.assertIn("  !Command not complete", out)
        self.assertEqual(conn.last_refusal, "Command not complete")
        self.assertEqual(vx_cli_netmiko.refusals(out), ["Command not complete"])
        with self.assertRaises(VxCliRefusal):
            conn.send_command("sh voq_drop_ena 0 5 99999999999", raise_on_refusal=True)
        conn.send_command("show voq_drop_ena 0 5 6")
        self.assertIsNone(conn.last_refusal)
        # Without the error pattern, the refusal is only flagged.
        out = conn.send_config_set(["bogus"], error_pattern=None)
        self.assertIn("  !Command not found", out)
        self.assertEqual(conn.last_refusal, "Command not found")
        self.assertEqual(conn.find_prompt(), self.hostname + "#")


class OverSsh(Driver, unittest.TestCase):
    device_type = "vx_cli"
    protocol = "ssh"
    cls = VxCliSSH

    def port(self):
        return self.host.port

    def test_host_without_the_terminal_commands(self):
        # Without the pager there is no "terminal length" to send: the
        # session starts all the same.
        with VxHost(HOST_BINARY, "--no-pager") as plain:
            conn = self.connect(port=plain.port)
            self.assertEqual(conn.find_prompt(), "Valdrex>")
            self.assertIn("  !Command not found", conn.send_command("terminal length 0"))
            self.assertIn("  enable \n", conn.send_command("list"))
            conn.disconnect()


class OverTelnet(Driver, unittest.TestCase):
    device_type = "vx_cli_telnet"
    protocol = "telnet"
    cls = VxCliTelnet
    hostname = "olt-7"  # taken from the first prompt, whatever it is

    def port(self):
        return self.telnet_port

    def test_wrong_password_is_an_authentication_failure(self):
        with self.assertRaises(NetMikoAuthenticationException):
            VxCliTelnet(host="127.0.0.1", port=self.port(), username="valdrex",
                        password="not-the-password", timeout=60)


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
