"""Netmiko (Debian python3-netmiko 2.4.2) drives vx-cli-host over SSH with
its generic and its IOS-like driver, unchanged: it finds the prompt, moves
through the modes and reads a show command's answer from the simulator.

    python3 netmiko_test.py VX_CLI_HOST
Exit status 77 when Netmiko is not installed."""
import os
import sys
import unittest

try:
    from netmiko import ConnectHandler
except ImportError:
    print("Netmiko is not installed (Debian python3-netmiko)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vx_host import VxHost  # noqa: E402

HOST_BINARY = None


class Netmiko(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = VxHost(HOST_BINARY).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def connect(self, device_type):
        conn = ConnectHandler(device_type=device_type, host="127.0.0.1", port=self.host.port,
                              username="valdrex", password=VxHost.password,
                              use_keys=False, allow_agent=False, timeout=20,
                              banner_timeout=20, auth_timeout=20, fast_cli=True)
        self.addCleanup(conn.disconnect)
        return conn

    def test_ios_like_driver(self):
        conn = self.connect("cisco_ios")
        # It found the root prompt, and took its name as the device's.
        self.assertEqual(conn.base_prompt, "Valdrex")
        self.assertEqual(conn.find_prompt(), "Valdrex>")
        # (Its enable() types a secret after "enable", which this device does
        # not ask for: one prompt more than it waits for.)
        conn.send_command("enable", expect_string=r"Valdrex#")
        self.assertTrue(conn.check_enable_mode())
        out = conn.send_command("config", expect_string=r"\(config\)#")
        self.assertEqual(out, "")
        conn.send_command("aal", expect_string=r"\(config-aal\)#")
        conn.send_command("l3_tm", expect_string=r"l3_tm\)#")
        conn.send_command("voq_drop_ena 0 5 6 9", expect_string=r"l3_tm\)#")
        out = conn.send_command("show voq_drop_ena 0 5 6", expect_string=r"l3_tm\)#")
        self.assertEqual(out, "l3_tm_voq_drop_ena: device 0, port_id 5, voq_id 6\n"
                              "  ena = 0x00000009 (9)")
        # The driver's clean-up looks for a "#" prompt: back to "Valdrex#"
        # ("end" would lead to the root node, "Valdrex>").
        for prompt in (r"\(config-aal\)#", r"\(config\)#", r"Valdrex#"):
            conn.send_command("exit", expect_string=prompt)

    def test_generic_driver(self):
        conn = self.connect("generic_termserver")
        self.assertEqual(conn.find_prompt(), "Valdrex>")
        # This driver prepares nothing, so a prompt of the greeting may still
        # be on its way: the answers are told by their own last lines.
        out = conn.send_command("list", expect_string=r"terminal width <0-512>\s+Valdrex>")
        self.assertIn("  history \n  list \n  logout \n  enable \n  terminal length", out)
        out = conn.send_command("bogus", expect_string=r"!Command not found\s+\a?Valdrex>")
        self.assertIn("!Command not found", out)


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
